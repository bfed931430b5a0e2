// zelvane-config-file: writes and reads the encrypted configuration files exactly as the desktop UI
// does, and gives the form in which the UI sends a password. For tests, the demo and support.
//
//   zelvane-config-file encrypt --domain D --type T --version V --device-uuid U [--in FILE] [--out FILE]
//   zelvane-config-file decrypt --domain D --type T --version V --device-uuid U [--in FILE] [--out FILE]
//   zelvane-config-file encode-password < password
//
// Standard input and output are used when --in or --out is not given. The encrypted text is written
// without a line end, as the UI stores it. encode-password drops one line end after the password.

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "config/credential.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "zelvane-config-file: " << problem << "\n"
            << "usage: zelvane-config-file encrypt|decrypt --domain D --type T --version V --device-uuid U "
               "[--in FILE] [--out FILE]\n"
               "       zelvane-config-file encode-password   (password on standard input)\n";
  return 2;
}

bool ReadAll(const std::string& path, std::string& content) {
  if (path.empty()) {
    content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const std::string& path, const std::string& content) {
  if (path.empty()) {
    std::cout << content << std::flush;
    return static_cast<bool>(std::cout);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("missing command");
  const std::string command = argv[1];

  if (command == "encode-password") {
    if (argc != 2) return Usage("encode-password takes no options");
    std::string password;
    if (!ReadAll("", password)) return Usage("cannot read standard input");
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::cout << zelvane::config::SimpleEncryptCredential(password) << "\n";
    return 0;
  }
  if (command != "encrypt" && command != "decrypt") return Usage("unknown command " + command);

  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name != "--domain" && name != "--type" && name != "--version" && name != "--device-uuid" && name != "--in" &&
        name != "--out") {
      return Usage("unknown option " + name);
    }
    if (i + 1 >= argc) return Usage(name + " needs a value");
    options[name] = argv[++i];
  }
  for (const char* required : {"--domain", "--type", "--version", "--device-uuid"}) {
    if (!options.count(required)) return Usage(std::string(required) + " is required");
  }

  std::string input;
  if (!ReadAll(options["--in"], input)) {
    std::cerr << "zelvane-config-file: cannot read " << (options["--in"].empty() ? "standard input" : options["--in"]) << "\n";
    return 1;
  }
  std::string output;
  if (command == "encrypt") {
    output = zelvane::config::EncryptConfigText(input, options["--domain"], options["--type"], options["--version"],
                                                options["--device-uuid"]);
  } else {
    auto plain = zelvane::config::DecryptConfigText(TrimLineEnds(input), options["--domain"], options["--type"],
                                                    options["--version"], options["--device-uuid"]);
    if (!plain) {
      std::cerr << "zelvane-config-file: " << plain.GetError().Text() << "\n";
      return 1;
    }
    output = std::move(*plain);
  }
  if (!WriteAll(options["--out"], output)) {
    std::cerr << "zelvane-config-file: cannot write " << (options["--out"].empty() ? "standard output" : options["--out"]) << "\n";
    return 1;
  }
  return 0;
}
