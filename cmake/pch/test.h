// Headers precompiled once per build for every test source: the library set
// plus GoogleTest and GoogleMock.
#pragma once

#include "library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
