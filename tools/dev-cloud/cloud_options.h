#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace zelvane::devcloud {

struct CloudOptions {
  std::string organisations;  // the organisations file (required)
  std::string state_dir;      // where certificates and the update key's public half go (required)
  std::string listen = "127.0.0.1";
  std::uint16_t port = 0;          // 0: any free port
  std::uint16_t control_port = 0;  // 0: any free port; always on 127.0.0.1
  std::string cert;                // both or neither: otherwise a development CA is made
  std::string key;
  std::string signing_key;  // Ed25519 private key PEM that signs updates
};

// Parses the command line (without the program name); `default_signing_key` is used when
// --signing-key is not given. Fails with a message naming the option.
common::Result<CloudOptions> ParseCloudOptions(std::span<const std::string> args, std::string default_signing_key);

std::string CloudUsage();

}  // namespace zelvane::devcloud
