// longshot-codec: encodes and decodes game-server payloads between stdin and stdout, for
// operators reading captured traffic.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

namespace {

// Runs one payload through the wire codec in the chosen direction. main reads the options, then
// takes in all of standard input before any work, so oversized or unreadable input produces no
// output. Encoding passes the text straight to the cipher object. Decoding first strips the
// wrapping a captured payload may carry, then deciphers what is left. Errors go to standard error,
// which keeps standard output for the result alone.
constexpr const char* kUsage =
    "usage: longshot-codec encode|decode [--no-encrypt] [--key HEX]\n"
    "\n"
    "  encode   reads a JSON text on stdin and writes its payload (Base64 of the enciphered,\n"
    "           LZ4-wrapped UTF-8 text) and a newline on stdout.\n"
    "  decode   reads a payload on stdin and writes the JSON text on stdout, exactly as it was\n"
    "           encoded. Trailing blanks and line breaks of the input are ignored. Two forms\n"
    "           are accepted:\n"
    "             - a posted form body that starts with \"data=\" (as captured on the wire): the\n"
    "               field \"data\" is form-decoded and then URL-unescaped once more, as the\n"
    "               server does;\n"
    "             - anything else is a bare Base64 payload, such as a reply body; %xx escapes\n"
    "               in it (a form value already form-decoded once) are undone first.\n"
    "\n"
    "  --no-encrypt  encode without enciphering / decode without deciphering. Decoding with\n"
    "                deciphering on still reads an unenciphered payload.\n"
    "  --key HEX     the 16-byte key (also the IV) as 32 hex digits; default: the built-in key.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input, 2 on a bad command line.\n";

// Replies and bodies are far smaller; this only stops a runaway pipe from filling memory.
constexpr size_t kMaxInput = 64u * 1024u * 1024u;

int usageError(std::string_view message) {
  // The precision is passed because a string_view need not end in a null byte.
  std::fprintf(stderr, "longshot-codec: %.*s\n\n%s", static_cast<int>(message.size()), message.data(),
               kUsage);
  return 2;
}

int inputError(std::string_view message) {
  std::fprintf(stderr, "longshot-codec: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

// Empty only when the input passes the limit. A read error ends the loop just as the end of input
// does, so the caller has to check ferror afterwards.
std::optional<std::string> readStdin() {
  std::string in;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
    // Checked before appending, so the text never grows past the limit; input of exactly 64 MiB is
    // still accepted.
    if (in.size() + n > kMaxInput) return std::nullopt;
    in.append(buf, n);
  }
  return in;
}

bool write(std::string_view s) {
  return std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> mode;
  bool encrypt = true;
  ls::wire::Key key = ls::wire::defaultKey();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-encrypt") {
      encrypt = false;
    } else if (arg == "--key") {
      if (i + 1 >= argc) return usageError("--key needs 32 hex digits");
      // Steps over the value as well, so the loop does not take the hex digits for an argument of
      // their own. If --key is repeated, the last one counts.
      auto parsed = ls::wire::parseKeyHex(argv[++i]);
      if (!parsed) return usageError("--key needs exactly 32 hex digits");
      key = *parsed;
    } else if ((arg == "encode" || arg == "decode") && !mode) {
      mode = std::string(arg);
    } else {
      return usageError("unexpected argument \"" + std::string(arg) + "\"");
    }
  }
  if (!mode) return usageError("say encode or decode");

  auto input = readStdin();
  if (!input) return inputError("input is larger than 64 MiB");
  if (std::ferror(stdin)) return inputError("cannot read standard input");
  const ls::wire::Aes aes(key);
  // Every failure is reported once below, in the tool's own words; the library's log line
  // would only repeat it.
  ls::log::setSink([](ls::log::Level, std::string_view) {});

  if (*mode == "encode") {
    // The newline is not part of the payload; decode strips it again, so the output of encode can
    // be piped straight back in.
    if (!write(aes.Encrypt(*input, encrypt)) || !write("\n"))
      return inputError("cannot write standard output");
    return 0;
  }

  std::string_view text = *input;
  // Only the end is trimmed, through a view into input, which must therefore stay alive and
  // unchanged until the payload is built.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return inputError("no payload on standard input");

  std::string payload;
  if (text.starts_with("data=")) {
    auto field = ls::wire::formField(text, "data");
    if (!field.ok()) return inputError(field.error);
    // The field was escaped twice: a Base64 '+' travels as "%252B", formField turns that into
    // "%2B", and this step restores the '+'. Without it the percent signs would reach the Base64
    // decoder.
    auto once = ls::wire::urlUnescape(*field.value);
    if (!once.ok()) return inputError(once.error);
    payload = std::move(*once.value);
  } else if (text.find('%') != std::string_view::npos) {
    auto once = ls::wire::urlUnescape(text);
    if (!once.ok()) return inputError(once.error);
    payload = std::move(*once.value);
  } else {
    payload = std::string(text);
  }
  // Catches a form body with nothing after "data=", which passes the earlier check because the
  // text itself is not empty.
  if (payload.empty()) return inputError("the payload is empty");

  auto decoded = aes.Decrypt(payload, encrypt);
  if (!decoded.ok()) return inputError(decoded.error);
  // No newline is added here, unlike in encode, so the output matches the encoded text byte for
  // byte.
  if (!write(**decoded.value)) return inputError("cannot write standard output");
  return 0;
}
