// gatrin: stand-in of the device's token-validation service on the system bus.
//
//   org.hesk.gatrin1 /org/hesk/gatrin1 org.hesk.gatrin1.ValidateAuthToken(s token) -> (s user, as roles)
//
// Tokens come from a JSON table, read again on every call:
//   {"tokens": {"<token>": {"user": "alice", "roles": ["user", "admin"]}}}
// An unknown token is answered with the D-Bus error "Invalid token".
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "foundation/dbus/dbus.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: gatrin [options]\n"
    "Stand-in of the token-validation service org.hesk.gatrin1.\n"
    "  --tokens FILE   token table (default $HESK_ROOT/etc/gatrin/tokens.json)\n"
    "  --record FILE   append every token asked for to FILE, one per line\n"
    "  --fail          answer every call with a D-Bus error\n"
    "  --help          this text\n"
    "  --version       print the version\n";

struct Options {
  std::string tokens = hesk::paths::Under("/etc/gatrin/tokens.json");
  std::string record;
  bool fail = false;
};

// Reads and parses the whole table anew for each token, so an edited file takes effect with the
// next call. A file that cannot be opened, does not parse or holds no object gives "Token table
// unreadable"; problems with the token or its entry give "Invalid token".
hesk::Result<std::tuple<std::string, std::vector<std::string>>> Lookup(const std::string& file, const std::string& token) {
  std::ifstream in(file);
  if (!in) return hesk::Fail("Token table unreadable");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  nlohmann::json table = hesk::jsonreader::ParseOrDiscard(text);
  if (table.is_discarded() || !table.is_object()) return hesk::Fail("Token table unreadable");
  // A table without "tokens" counts as an empty one, so each token is then invalid rather than the
  // table unreadable.
  const auto tokens = table.value("tokens", nlohmann::json::object());
  if (!tokens.is_object() || token.empty() || !tokens.contains(token)) return hesk::Fail("Invalid token");
  const auto& entry = tokens.at(token);
  if (!entry.is_object()) return hesk::Fail("Invalid token");
  std::vector<std::string> roles;
  // Entries that are not strings are skipped: ["user", 5, "admin"] yields user and admin. Missing
  // roles give an empty list, and the lookup still succeeds.
  for (const auto& r : entry.value("roles", nlohmann::json::array())) {
    if (r.is_string()) roles.push_back(r.get<std::string>());
  }
  std::string user = entry.value("user", std::string());
  return std::tuple{user, roles};
}

}  // namespace

int main(int argc, char** argv) {
  namespace standin = hesk::platform::standin;
  Options opt;
  standin::OptionReader args(argc, argv, {kUsage, "gatrin 1.0.0"});
  while (args.Next()) {
    if (args.Is("--tokens")) {
      opt.tokens = args.Value();
    } else if (args.Is("--record")) {
      opt.record = args.Value();
    } else if (args.Is("--fail")) {
      opt.fail = true;
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger("info", true);
  standin::BlockStopSignals();

  // Guards the record file only. Lookup needs no lock, as it works on its own copies and opt no
  // longer changes once the service runs.
  std::mutex recordMutex;
  hesk::dbus::Interface iface(hesk::dbus::BusName("gatrin1"));
  iface.Method("ValidateAuthToken", "s", "sas",
               [&](const std::string& token) -> hesk::Result<std::tuple<std::string, std::vector<std::string>>> {
                 // Recorded before the fail check, so calls answered with an error are in the file
                 // too.
                 if (!opt.record.empty()) {
                   std::lock_guard lock(recordMutex);
                   std::ofstream(opt.record, std::ios::app) << token << "\n";
                 }
                 if (opt.fail) return hesk::Fail("Token service unavailable");
                 return Lookup(opt.tokens, token);
               });
  // The handler refers to opt and recordMutex by reference. Both are declared before the service
  // and so outlive it; keep that order.
  auto service = hesk::dbus::NewService(hesk::dbus::BusName("gatrin1"));
  // The lines below use the service without another check, so they rely on Fatal not returning.
  if (!service) hesk::log::Fatal("Cannot take the bus name:", service.error().message);
  if (auto r = (*service)->Export(hesk::dbus::ObjectPath("gatrin1"), std::move(iface)); !r) hesk::log::Fatal(r.error().message);
  if (auto r = (*service)->Serve(); !r) hesk::log::Fatal(r.error().message);
  hesk::log::Info("gatrin serving tokens from", opt.tokens);

  standin::WaitForStopSignal();
  return 0;
}
