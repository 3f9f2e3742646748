// A binary that brings no settings of its own gets the configured ones that setup_online carries.
#include <gtest/gtest.h>

#include "setup/online/settings.hpp"

namespace kestrano {
namespace {

TEST(BuiltInSettings, AreTheConfiguredValues) {
  EXPECT_EQ(update_base_url(), CONFIGURED_UPDATE_BASE_URL);
  EXPECT_EQ(release_channel(), CONFIGURED_RELEASE_CHANNEL);
  EXPECT_EQ(release_key(), CONFIGURED_RELEASE_KEY);
}

}  // namespace
}  // namespace kestrano
