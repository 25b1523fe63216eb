#include "lsp/server_spec.h"

namespace quillmar::lsp {

std::map<std::string, ServerSpec> DefaultSpecs() {
  std::map<std::string, ServerSpec> specs;
  auto add = [&](std::string name, std::string command, std::vector<std::string> args,
                 std::string language, std::vector<std::string> extensions, std::string hint) {
    specs[std::move(name)] = ServerSpec{.Command = std::move(command),
                                        .Args = std::move(args),
                                        .LanguageId = std::move(language),
                                        .Extensions = std::move(extensions),
                                        .InstallHint = std::move(hint)};
  };
  add("go", "gopls", {}, "go", {".go"}, "go install golang.org/x/tools/gopls@latest");
  add("rust", "rust-analyzer", {}, "rust", {".rs"}, "rustup component add rust-analyzer");
  add("typescript", "typescript-language-server", {"--stdio"}, "typescript",
      {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"},
      "npm i -g typescript-language-server typescript");
  add("python", "pyright-langserver", {"--stdio"}, "python", {".py", ".pyi"}, "npm i -g pyright");
  add("cpp", "clangd", {}, "cpp", {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"},
      "install clangd (LLVM): apt install clangd / brew install llvm / scoop install llvm");
  add("csharp", "csharp-ls", {}, "csharp", {".cs"}, "dotnet tool install --global csharp-ls");
  add("java", "jdtls", {}, "java", {".java"},
      "install eclipse.jdt.ls (jdtls): brew install jdtls / from the JDT-LS releases");
  add("ruby", "ruby-lsp", {}, "ruby", {".rb"}, "gem install ruby-lsp");
  add("php", "intelephense", {"--stdio"}, "php", {".php"}, "npm i -g intelephense");
  add("lua", "lua-language-server", {}, "lua", {".lua"},
      "install lua-language-server: brew install lua-language-server / scoop install "
      "lua-language-server");
  add("bash", "bash-language-server", {"start"}, "shellscript", {".sh", ".bash"},
      "npm i -g bash-language-server");
  add("zig", "zls", {}, "zig", {".zig"}, "install zls (ziglang/zls) matching your zig version");
  add("kotlin", "kotlin-lsp", {"--stdio"}, "kotlin", {".kt", ".kts"},
      "install JetBrains Kotlin/kotlin-lsp: macOS: brew install JetBrains/utils/kotlin-lsp; "
      "Linux: download the standalone zip, chmod +x kotlin-lsp.sh, and symlink it as kotlin-lsp "
      "on PATH; Windows: download the standalone zip and add its bin directory containing "
      "intellij-server.exe to PATH");
  specs["kotlin"].Fallbacks = {"intellij-server"};
  add("swift", "sourcekit-lsp", {}, "swift", {".swift"},
      "sourcekit-lsp ships with the Swift toolchain: install it from swift.org/install");
  add("haskell", "haskell-language-server-wrapper", {"--lsp"}, "haskell", {".hs"},
      "install via ghcup: ghcup install hls");
  return specs;
}

}  // namespace quillmar::lsp
