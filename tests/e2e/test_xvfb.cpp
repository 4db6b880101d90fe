// test_xvfb.cpp -- the end-to-end test program's one X server: a private Xvfb
// that every test runs the viewer on, unless it starts a server of its own.
#include <gtest/gtest.h>

#include "x_servers.h"

static const auto *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
