// quillmar-fakevendor: the fake model vendor as a program, so the agent can
// be pointed at it by hand. Listens on 127.0.0.1, prints its base URL, serves
// the scripted replies of --script, then well-behaved default answers (each
// logged to standard error), until interrupted.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "provider/fakevendor/script.h"
#include "provider/fakevendor/server.h"

namespace fv = quillmar::provider::fakevendor;

namespace {

constexpr const char* kUsage =
    "usage: quillmar-fakevendor [--port N] [--script FILE]\n"
    "  --port N       listen on 127.0.0.1:N (default: a free port)\n"
    "  --script FILE  JSON list of scripted replies, served in order per path\n";

int UsageError(const std::string& message) {
  std::cerr << "error: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((arg == "--port" || arg == "--script") && i + 1 >= argc) {
      return UsageError(arg + " needs a value");
    }
    if (arg == "--port") {
      std::string value = argv[++i];
      char* end = nullptr;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n > 65535) return UsageError("bad port " + value);
      port = static_cast<uint16_t>(n);
    } else if (arg == "--script") {
      script_path = argv[++i];
    } else {
      return UsageError("unknown argument " + arg);
    }
  }

  // Block the stop signals before any thread starts so that sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = fv::Server::Start(port);
  if (!server) {
    std::cerr << "error: " << server.error().Message() << "\n";
    return 1;
  }
  if (!script_path.empty()) {
    std::ifstream file(script_path);
    if (!file) {
      std::cerr << "error: script " << script_path << ": cannot read\n";
      return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto replies = fv::ParseScript(text.str());
    if (!replies) {
      std::cerr << "error: " << script_path << ": " << replies.error().Message() << "\n";
      return 1;
    }
    for (auto& reply : *replies) (*server)->Enqueue(reply.Path, std::move(reply.Response));
  }
  (*server)->SetFallback([](const fv::RecordedRequest& request) {
    std::fprintf(stderr, "%s %s (%zu bytes)\n", request.Method.c_str(), request.Target.c_str(),
                 request.Body.size());
    return fv::DefaultAnswer(request);
  });
  std::cout << (*server)->BaseUrl() << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*server)->Close();
  std::cerr << (*server)->RequestCount() << " requests served\n";
  return 0;
}
