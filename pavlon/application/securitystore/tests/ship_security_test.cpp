/*
 * Drives ShipSecurity through its public calls on real certificate, key, trust store and blacklist
 * files, and checks results, logged messages and file contents. Most tests first call the
 * fixture's Init, which a second ShipSecurity can use on the same paths to act as a later start.
 * The cases cover failing and absent initialisation, SKIs in either case, invalid SKIs and the
 * different lifetimes of the saved and the memory-only lists. The last test changes one store from
 * eight threads and then compares memory with the file.
 */
#include "pavlon/application/securitystore/ship_security.h"

#include <filesystem>
#include <thread>

#include "pavlon/application/securitystore/trust_store_file.h"
#include "pavlon/application/securitystore/tests/test_certificates.h"

using dorv_default_file_security_store::ShipSecurity;
using dorv_default_file_security_store::TrustStoreFile;
using dorv_logging::Level;
using dorv_uc_com_connector::TrustLevel;
using securitystore_test::MakeCertificate;
using securitystore_test::Ski;
using securitystore_test::Upper;
using Bytes = std::vector<unsigned char>;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class ShipSecurityTest : public securitystore_test::StoreTest {
 protected:
  ShipSecurityTest() {
    ownSki.resize(20);
    // Twenty consecutive bytes from 0xA0 to 0xA0 + 19 = 0xB3, which gives the text "a0a1...b3"
    // that OwnDataAndSki expects.
    for (size_t i = 0; i < ownSki.size(); ++i) ownSki[i] = static_cast<unsigned char>(0xA0 + i);
    certificate = MakeCertificate(ownSki);
    std::string der(certificate.begin(), certificate.end());
    dir.Write("cert.bin", der);
    // The key is stored and handed back without being parsed, so four bytes are enough. The
    // explicit length makes the string independent of any zero byte.
    dir.Write("key.bin", std::string("\x30\x77\x02\x01", 4));
  }
  bool Init(ShipSecurity& store) {
    return store.init(Path("cert.bin"), Path("key.bin"), Path("truststore.json"), Path("blacklist.json"));
  }

  Bytes ownSki;
  Bytes certificate;
};

TEST_F(ShipSecurityTest, OwnDataAndSki) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  EXPECT_EQ(store.getOwnCertificate(), certificate);
  EXPECT_EQ(store.getOwnPrivateKey(), (Bytes{0x30, 0x77, 0x02, 0x01}));
  EXPECT_EQ(store.getOwnSki(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  // The new trust store file holds an empty object, while the blacklist has been written back as
  // an array.
  EXPECT_EQ(Read("truststore.json"), "{}\n");
  EXPECT_EQ(Read("blacklist.json"), "[]\n");
  EXPECT_TRUE(Logged(Level::Debug, "Attempting to read certificate from file '" + Path("cert.bin") + "'."));
  EXPECT_TRUE(Logged(Level::Debug, "Attempting to read private key from file '" + Path("key.bin") + "'."));
  // ShipSecurity does not override these three, so the answers are the defaults inherited from
  // SecurityInterface.
  EXPECT_FALSE(store.useTPM2Engine());
  EXPECT_EQ(store.getEngine(), nullptr);
  EXPECT_EQ(store.getEnginePrivateKeyIndex(), "");
}

TEST_F(ShipSecurityTest, OwnCertificateContentIsNotCheckedAtInit) {
  struct Case { const char* name; std::string content; const char* message; };
  const Bytes noSki = MakeCertificate(std::nullopt);
  // All three contents pass init, which only reads bytes. The first two fail as certificates, the
  // third is a certificate that lacks the identifier.
  const Case cases[] = {
      {"not a certificate", "garbage", "Certificate is invalid. Cannot extract SKI."},
      {"empty file", "", "Certificate is invalid. Cannot extract SKI."},
      {"no identifier", std::string(noSki.begin(), noSki.end()), "Unable to retrieve SKI from certificate."},
  };
  for (const auto& c : cases) {
    dir.Write("cert.bin", c.content);
    ShipSecurity store;
    ASSERT_TRUE(Init(store)) << c.name;
    // Drops the messages of init, so the exact comparison below sees just the errors of the two
    // calls.
    log.clear();
    // Asked twice on purpose: the result is not cached, so the same error has to be logged for
    // each call.
    EXPECT_EQ(store.getOwnSki(), "") << c.name;
    EXPECT_EQ(store.getOwnSki(), "") << c.name;
    EXPECT_EQ(log.texts("dorv_default_file_security_store", Level::Error), (Texts{c.message, c.message})) << c.name;
  }
}

TEST_F(ShipSecurityTest, InitFailures) {
  fs::create_directories(dir.path() / "folder");
  dir.Write("plain", "x");
  // storesTouched tells whether the trust store file exists after the failed init. That is so only
  // if the failure comes after the trust store was loaded.
  struct Case { const char* name; std::string cert, key, trust, black; Texts errors; bool storesTouched; };
  const std::string c = Path("cert.bin"), k = Path("key.bin"), t = Path("truststore.json"), b = Path("blacklist.json");
  // Each case spoils one path, in the order in which init uses them. The complete list of errors
  // is compared, so the test also proves that init stops at the first failure: first the message
  // with the cause, then the summary from init.
  const std::vector<Case> cases = {
      {"certificate missing", Path("missing.bin"), k, t, b,
       {"Unable to read certificate from file '" + Path("missing.bin") + "'.", "Reading own certificate and key failed."},
       false},
      {"certificate is a folder", Path("folder"), k, t, b,
       {"Unable to read certificate from file '" + Path("folder") + "'.", "Reading own certificate and key failed."},
       false},
      {"key below a file", c, Path("plain/key.bin"), t, b,
       {"Unable to read private key from file '" + Path("plain/key.bin") + "'.", "Reading own certificate and key failed."},
       false},
      {"trust store is a folder", c, k, Path("folder"), b,
       {"File '" + Path("folder") + "' is not a regular file. Cannot read the trust store from there.",
        "Failed to initialize the trust store."},
       false},
      {"blacklist below a file", c, k, t, Path("plain/blacklist.json"),
       {"Cannot examine file '" + Path("plain/blacklist.json") + "': Not a directory.",
        "Failed to initialize the blacklist."},
       true},
  };
  for (const auto& cs : cases) {
    // Both files are removed before each case, so that their existence afterwards can only come
    // from this init.
    fs::remove(t);
    fs::remove(b);
    log.clear();
    ShipSecurity store;
    EXPECT_FALSE(store.init(cs.cert, cs.key, cs.trust, cs.black)) << cs.name;
    EXPECT_EQ(log.texts("dorv_default_file_security_store", Level::Error), cs.errors) << cs.name;
    EXPECT_EQ(fs::exists(t), cs.storesTouched) << cs.name;
    EXPECT_FALSE(fs::exists(b)) << cs.name;
  }
}

TEST_F(ShipSecurityTest, UninitialisedStoreAnswersDefaults) {
  ShipSecurity store;
  EXPECT_TRUE(store.getCertificate("s", Ski(1)).empty());
  EXPECT_EQ(store.getTrustLevel("s", Ski(1)), TrustLevel{});
  EXPECT_EQ(store.getShipIdByCertificate(Bytes{1}), "");
  // The SKI is valid here, so the refusal comes from the missing store and not from the key.
  EXPECT_FALSE(store.setTrustLevel("s", Ski(1), Bytes{1}, TrustLevel{1, 1, 1}));
  EXPECT_FALSE(store.revokeTrust("s", Ski(1)));
  EXPECT_TRUE(store.getTrustStoreEntryIds().empty());
  EXPECT_FALSE(store.isBlacklisted(Ski(1)));
  EXPECT_FALSE(store.addBlacklistEntry(Ski(1)));
  EXPECT_FALSE(store.removeBlacklistEntry(Ski(1)));
  EXPECT_TRUE(store.getBlacklist().empty());
  EXPECT_TRUE(store.getOwnCertificate().empty());
  EXPECT_EQ(store.getOwnSki(), "");
  // The pre-trust list lives in memory only and therefore works before any init.
  EXPECT_TRUE(store.addPreTrustEntry(Ski(1)));
  EXPECT_TRUE(store.isPreTrusted(Ski(1)));
}

TEST_F(ShipSecurityTest, TrustBySkiInEitherCase) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  const Bytes remote = MakeCertificate(Bytes(20, 7));
  // The SHIP ID has dots of its own and the SKI is in upper case, so one entry covers both the
  // splitting at the last dot and the normalising of the key.
  ASSERT_TRUE(store.setTrustLevel("ship.with.dots", Upper(Ski(1)), remote, TrustLevel{1, 2, 3}));
  EXPECT_EQ(store.getTrustStoreEntryIds(), Texts{"ship.with.dots." + Ski(1)});
  EXPECT_EQ(store.getTrustLevel("ship.with.dots", Ski(1)), (TrustLevel{1, 2, 3}));
  EXPECT_EQ(store.getCertificate("ship.with.dots", Upper(Ski(1))), remote);
  EXPECT_EQ(store.getShipIdByCertificate(remote), "ship.with.dots");
  EXPECT_TRUE(Logged(Level::Debug, "Got entry ID 'ship.with.dots." + Ski(1) +
                                       "' from the trust store, which results in SHIP ID 'ship.with.dots'."));
  EXPECT_EQ(store.getShipIdByCertificate(Bytes{}), "");
  // The own certificate is not part of the trust store, so it leads to no SHIP ID.
  EXPECT_EQ(store.getShipIdByCertificate(certificate), "");
  EXPECT_EQ(store.getTrustLevel("other", Ski(1)), TrustLevel{});
  EXPECT_TRUE(store.revokeTrust("ship.with.dots", Upper(Ski(1))));
  EXPECT_TRUE(store.getTrustStoreEntryIds().empty());
  // Once its last entry is revoked, the trust store is saved as a null document, unlike the empty
  // object of a new file.
  EXPECT_EQ(Read("truststore.json"), "null\n");
}

TEST_F(ShipSecurityTest, InvalidSkiIsNeverTrusted) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  // One valid entry is present, so a mistaken match would have something to find or to change.
  ASSERT_TRUE(store.setTrustLevel("ship", Ski(1), Bytes{}, TrustLevel{1, 1, 1}));
  // In turn: no text, 39 characters, 40 with a letter beyond f, 41 characters, and 40 with a
  // leading blank. The last keeps the right length, so the characters themselves have to be
  // checked.
  const Texts invalid = {"", Ski(1).substr(1), Ski(1).substr(0, 39) + "g", Ski(1) + "0", " " + Ski(1).substr(1)};
  for (const auto& ski : invalid) {
    EXPECT_FALSE(store.setTrustLevel("ship", ski, Bytes{1}, TrustLevel{1, 1, 1})) << ski;
    EXPECT_EQ(store.getTrustLevel("ship", ski), TrustLevel{}) << ski;
    EXPECT_TRUE(store.getCertificate("ship", ski).empty()) << ski;
    EXPECT_FALSE(store.revokeTrust("ship", ski)) << ski;
    EXPECT_FALSE(store.addPreTrustEntry(ski)) << ski;
    EXPECT_FALSE(store.isPreTrusted(ski)) << ski;
    EXPECT_FALSE(store.addBlacklistEntry(ski)) << ski;
  }
  // The valid entry is still the only one after all the refused calls.
  EXPECT_EQ(store.getTrustStoreEntryIds(), Texts{"ship." + Ski(1)});
  EXPECT_TRUE(store.getPreTrustList().empty());
  // The node stored without certificate is not found by an empty one.
  EXPECT_EQ(store.getShipIdByCertificate(Bytes{}), "");
  EXPECT_TRUE(Logged(Level::Error, "SKI '' of SHIP ID 'ship' is not valid. No trust is given to it."));
}

TEST_F(ShipSecurityTest, BlacklistIgnoresCase) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  ASSERT_TRUE(store.addBlacklistEntry(Ski(1)));
  EXPECT_TRUE(store.isBlacklisted(Upper(Ski(1))));
  ASSERT_TRUE(store.addBlacklistEntry(Upper(Ski(2))));
  EXPECT_TRUE(store.isBlacklisted(Ski(2)));
  // The blacklist reports an entry that is already present as false, whereas addPreTrustEntry
  // answers true in the same situation.
  EXPECT_FALSE(store.addBlacklistEntry(Ski(2)));
  EXPECT_EQ(store.getBlacklist(), (Texts{Ski(1), Ski(2)}));
  EXPECT_TRUE(store.removeBlacklistEntry(Upper(Ski(1))));
  EXPECT_FALSE(store.isBlacklisted(Ski(1)));
  // A later start sees the same list.
  ShipSecurity again;
  ASSERT_TRUE(Init(again));
  EXPECT_EQ(again.getBlacklist(), Texts{Ski(2)});
}

TEST_F(ShipSecurityTest, PreTrustList) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  EXPECT_FALSE(store.isPreTrusted(Ski(1)));
  ASSERT_TRUE(store.addPreTrustEntry(Upper(Ski(1))));
  EXPECT_TRUE(store.isPreTrusted(Ski(1)));
  EXPECT_TRUE(store.addPreTrustEntry(Ski(1)));  // present in another case: not added again
  ASSERT_TRUE(store.addPreTrustEntry(Ski(2)));
  // The list gives back the spelling of the first call; the later one in lower case neither adds
  // an entry nor changes the text.
  EXPECT_EQ(store.getPreTrustList(), (Texts{Upper(Ski(1)), Ski(2)}));
  EXPECT_FALSE(store.removePreTrustEntry(Ski(3)));
  // The removal in lower case finds the entry that was added in upper case.
  EXPECT_TRUE(store.removePreTrustEntry(Ski(1)));
  EXPECT_EQ(store.getPreTrustList(), Texts{Ski(2)});
  // A further init keeps the list.
  ASSERT_TRUE(Init(store));
  EXPECT_EQ(store.getPreTrustList(), Texts{Ski(2)});
}

// Each thread has its own SHIP ID and its own SKIs, from t * 1000 to t * 1000 + 39. The final
// content is therefore known however the threads interleave, and a lost update shows as a missing
// entry.
TEST_F(ShipSecurityTest, EightThreadsChangeTheTrustStoreAtOnce) {
  ShipSecurity store;
  ASSERT_TRUE(Init(store));
  // The loops would otherwise log debug lines by the thousand into the captured log.
  dorv_logging::Logger::setDefaultLevel(Level::Warning);  // keep the capture small
  constexpr int kThreads = 8, kEntries = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The store
    // can be captured by reference, as all threads are joined before it goes out of scope.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kEntries; ++i) {
        const std::string ship = "ship" + std::to_string(t);
        const std::string ski = Ski(t * 1000 + i);
        // Odd entries are handed in with upper-case letters, yet they have to end up under the
        // lower-case key. The bytes t and i make each certificate unique.
        store.setTrustLevel(ship, i % 2 ? Upper(ski) : ski, Bytes{static_cast<unsigned char>(t), static_cast<unsigned char>(i)},
                            TrustLevel{static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(i), 1});
        store.getTrustStoreEntryIds();
        store.getShipIdByCertificate(Bytes{static_cast<unsigned char>(t), 0});
        // At i = 3, 7, ... 39 the entry before is revoked, that is 2, 6, ... 38. Ten of the 40
        // entries per thread go, and 8 * 30 = 240 remain in total.
        if (i % 4 == 3) store.revokeTrust(ship, Ski(t * 1000 + i - 1));
        // Adds the SKIs for i = 0, 10, 20 and 30, four per thread and 32 in all.
        if (i % 10 == 0) store.addBlacklistEntry(Ski(t * 1000 + i));
        store.isBlacklisted(ski);
        store.addPreTrustEntry(ski);
        store.isPreTrusted(ski);
      }
    });
  }
  for (auto& th : threads) th.join();

  Texts want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      // Leaves out just the entries revoked above: those whose i gives 2 when divided by 4.
      if (i % 4 != 2) want.push_back("ship" + std::to_string(t) + "." + Ski(t * 1000 + i));
    }
  }
  // The entry IDs are expected in sorted order, so the list is sorted before the comparison.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(store.getTrustStoreEntryIds(), want);
  EXPECT_EQ(store.getBlacklist().size(), static_cast<size_t>(kThreads * 4));
  // Pre-trust entries are never removed here, so all 8 * 40 = 320 remain, including those whose
  // trust was revoked.
  EXPECT_EQ(store.getPreTrustList().size(), static_cast<size_t>(kThreads * kEntries));
  // The file holds what the memory holds.
  TrustStoreFile file(Path("truststore.json"));
  // A separate TrustStoreFile loads the saved file, independent of the store that wrote it.
  ASSERT_TRUE(file.init());
  EXPECT_EQ(file.getKeys(), want);
  // Entry 7 was handed in with upper-case letters and not revoked, since 7 % 4 is 3. Thread 5 gave
  // it the level {5, 7, 1} and the certificate bytes 5 and 7.
  EXPECT_EQ(file.getTrustLevel("ship5." + Ski(5 * 1000 + 7)), (TrustLevel{5, 7, 1}));
  EXPECT_EQ(file.getCertificate("ship5." + Ski(5 * 1000 + 7)), (Bytes{5, 7}));
  // No temporary file may be left behind by the many overlapping saves.
  EXPECT_EQ(Files(), (Texts{"blacklist.json", "cert.bin", "key.bin", "truststore.json"}));
}

}  // namespace
