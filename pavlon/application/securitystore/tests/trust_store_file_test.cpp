/*
 * Exercises a trust store that keeps its entries in memory and in a JSON file, using real files in
 * a temporary folder. A store is constructed, init() loads or creates its file, and later changes
 * go through setTrustLevel and revokeTrust. The tests compare the returned value, the entries in
 * memory, the text on disk and the captured log, since a refused change must leave both memory and
 * file as they were. A second store opened on the same path shows what was really saved,
 * independent of the first one's memory.
 */
#include "pavlon/application/securitystore/trust_store_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "pavlon/application/securitystore/json_file.h"
#include "pavlon/application/securitystore/tests/test_certificates.h"

using dorv_default_file_security_store::TrustStoreFile;
using dorv_logging::Level;
using dorv_uc_com_connector::TrustLevel;
using securitystore_test::Ski;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

class TrustStoreFileTest : public securitystore_test::StoreTest {
 protected:
  // The base class is constructed first, so its temporary folder already exists when this
  // initialiser calls Path().
  std::string path = Path("truststore.json");
};

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits and keeps the access rights with the set-id and sticky bits.
  // stat follows symbolic links, so for a link this is the mode of its target.
  return st.st_mode & 07777;
}

TEST_F(TrustStoreFileTest, MissingFileIsCreatedWithTwoBracesOwnerOnly) {
  TrustStoreFile store(path);
  EXPECT_FALSE(fs::exists(path));  // the constructor touches nothing
  ASSERT_TRUE(store.init());
  EXPECT_EQ(Read("truststore.json"), "{}\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_TRUE(store.getKeys().empty());
  EXPECT_TRUE(Logged(Level::Notice, "File '" + path + "' does not exist. Attempting to create the file."));
  EXPECT_TRUE(Logged(Level::Notice, "File '" + path + "' created."));
  EXPECT_TRUE(Logged(Level::Debug, "bool dorv_default_file_security_store::TrustStoreFile::init()"));
  // A second start reads the created file.
  TrustStoreFile again(path);
  ASSERT_TRUE(again.init());
  EXPECT_EQ(Read("truststore.json"), "{}\n");
}

TEST_F(TrustStoreFileTest, WrittenFileTextAndReadBack) {
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  const std::string a = "Ship.A." + Ski(1), b = "ShipB." + Ski(2);
  // Stored in the order b, a, but expected in the file as a, b: entries are written by key, and
  // '.' sorts before 'B' in ASCII. The braces of TrustLevel hold user, pki and second factor trust
  // in that order, while the file lists the members alphabetically.
  ASSERT_TRUE(store.setTrustLevel(b, Bytes{0x0a, 0xff}, TrustLevel{1, 2, 3}));
  // 100 and 32 are the highest user and second factor levels that are accepted, so this entry also
  // shows that the limits themselves are stored unchanged. The empty certificate is written as an
  // empty text and the member is not left out.
  ASSERT_TRUE(store.setTrustLevel(a, Bytes{}, TrustLevel{100, 65535, 32}));
  EXPECT_EQ(Read("truststore.json"),
            "{\n"
            "   \"Ship.A." + Ski(1) + "\" : {\n"
            "      \"certificate\" : \"\",\n"
            "      \"pkiTrust\" : 65535,\n"
            "      \"secondFactorTrust\" : 32,\n"
            "      \"userTrust\" : 100\n"
            "   },\n"
            "   \"ShipB." + Ski(2) + "\" : {\n"
            "      \"certificate\" : \"0aff\",\n"
            "      \"pkiTrust\" : 2,\n"
            "      \"secondFactorTrust\" : 3,\n"
            "      \"userTrust\" : 1\n"
            "   }\n"
            "}\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Files(), std::vector<std::string>{"truststore.json"});  // no temporary file left

  // The first store is still alive, so reading through a new one proves that keys, levels and
  // certificate bytes survive the way through the file.
  TrustStoreFile loaded(path);
  ASSERT_TRUE(loaded.init());
  EXPECT_EQ(loaded.getKeys(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(loaded.getTrustLevel(b), (TrustLevel{1, 2, 3}));
  EXPECT_EQ(loaded.getCertificate(b), (Bytes{0x0a, 0xff}));
  EXPECT_EQ(loaded.getTrustLevel(a), (TrustLevel{100, 65535, 32}));

  // Revoking the last entries leaves null, which reads as an empty store.
  ASSERT_TRUE(loaded.revokeTrust(a));
  ASSERT_TRUE(loaded.revokeTrust(b));
  EXPECT_EQ(Read("truststore.json"), "null\n");
  TrustStoreFile empty(path);
  ASSERT_TRUE(empty.init());
  EXPECT_TRUE(empty.getKeys().empty());
}

TEST_F(TrustStoreFileTest, LoadingToleratesOddMembers) {
  dir.Write("truststore.json",
            "// comments are allowed\n{\n"
            " \"up\" : {\"certificate\" : \"0AfF\", \"userTrust\" : 65537, \"pkiTrust\" : -1},\n"
            " \"odd\" : {\"certificate\" : \"0af\", \"secondFactorTrust\" : null, \"extra\" : [1]},\n"
            " \"nohex\" : {\"certificate\" : \"zz\", \"userTrust\" : 4},\n"
            " \"bare\" : {},\n"
            " \"twice\" : {\"userTrust\" : 1},\n"
            " \"twice\" : {\"userTrust\" : 2}\n"
            "}\n");
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  // A malformed certificate text does not cost the entry its place or its levels: "nohex" and
  // "odd" are both listed. A repeated key gives one entry, and the later text wins, so "twice" has
  // user trust 2.
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"bare", "nohex", "odd", "twice", "up"}));
  EXPECT_EQ(store.getCertificate("up"), (Bytes{0x0a, 0xff}));
  // Levels from the file are reduced to 16 bits: 65537 becomes 1 and -1 becomes 65535. The missing
  // second factor trust reads as 0.
  EXPECT_EQ(store.getTrustLevel("up"), (TrustLevel{1, 65535, 0}));
  EXPECT_EQ(store.getTrustLevel("twice"), (TrustLevel{2, 0, 0}));
  EXPECT_EQ(store.getTrustLevel("bare"), TrustLevel{});
  EXPECT_EQ(store.getTrustLevel("nohex"), (TrustLevel{4, 0, 0}));
  log.clear();
  // Three hex digits do not form whole bytes, so the certificate counts as absent. The warning
  // differs from the one for an unknown key, which lets a reader of the log tell the two apart.
  EXPECT_TRUE(store.getCertificate("odd").empty());
  EXPECT_TRUE(Logged(Level::Warning,
                     "Trust store entry for 'odd' exists, but it contains no certificate. Returning empty certificate."));
  EXPECT_TRUE(store.getCertificate("absent").empty());
  EXPECT_TRUE(Logged(Level::Warning, "No trust store entry for 'absent' found. Returning empty certificate."));
  EXPECT_EQ(store.getTrustLevel("absent"), TrustLevel{});
  EXPECT_TRUE(Logged(Level::Notice, "No trust store entry for 'absent' found. Returning trust level 0."));
}

TEST_F(TrustStoreFileTest, IllegalLevelsBecomeZeroAndOverwriteWarns) {
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  // 101 and 33 are each one above their limit. The call still succeeds, but an illegal level drops
  // to 0 and is not cut down to the limit, so a wrong value cannot end up as the highest trust.
  // The pki level 60000 is kept.
  ASSERT_TRUE(store.setTrustLevel("s.x", Bytes{1}, TrustLevel{101, 60000, 33}));
  EXPECT_EQ(store.getTrustLevel("s.x"), (TrustLevel{0, 60000, 0}));
  EXPECT_TRUE(Logged(Level::Error,
                     "User trust level 101 is illegal. It can at most take the value 100. Changing the value to 0."));
  EXPECT_TRUE(Logged(Level::Error,
                     "Second factor trust level 33 is illegal. It can at most take the value 32. Changing the value to 0."));
  // The message shows the levels after correction, so the log agrees with what is stored.
  EXPECT_TRUE(Logged(Level::Notice,
                     "Storing trust parameters for 's.x'. Trust levels: user = 0, pki = 60000, second factor = 0. "
                     "Certificate=0x[01]"));
  EXPECT_FALSE(Logged(Level::Warning, "Trust store entry for 's.x' already exists. Entry will be overwritten with new values."));
  ASSERT_TRUE(store.setTrustLevel("s.x", Bytes{2, 3}, TrustLevel{5, 6, 7}));
  EXPECT_TRUE(Logged(Level::Warning, "Trust store entry for 's.x' already exists. Entry will be overwritten with new values."));
  EXPECT_EQ(store.getCertificate("s.x"), (Bytes{2, 3}));
  EXPECT_EQ(store.getTrustLevel("s.x"), (TrustLevel{5, 6, 7}));
}

TEST_F(TrustStoreFileTest, RevokingAnAbsentEntryLeavesTheFile) {
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  ASSERT_TRUE(store.setTrustLevel("s.x", Bytes{1}, TrustLevel{1, 1, 1}));
  const std::string before = Read("truststore.json");
  // The access rights are taken before the refused call as well, because equal text alone would
  // not reveal a file that was replaced with other rights.
  const auto inode = fs::status(path).permissions();
  EXPECT_FALSE(store.revokeTrust("s.y"));
  EXPECT_TRUE(Logged(Level::Warning, "Trust store entry for 's.y' does not exist. No trust to remove."));
  EXPECT_EQ(Read("truststore.json"), before);
  EXPECT_EQ(fs::status(path).permissions(), inode);
}

TEST_F(TrustStoreFileTest, CertificateLookup) {
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  EXPECT_EQ(store.getKeyByCertificate(Bytes{1}), "");
  EXPECT_TRUE(Logged(Level::Debug, "Trust store is empty. Returning empty key."));
  // The larger key is stored first, so the answer "a.1" below comes from key order and not from
  // the order of storing.
  ASSERT_TRUE(store.setTrustLevel("b.2", Bytes{1, 2}, TrustLevel{}));
  ASSERT_TRUE(store.setTrustLevel("a.1", Bytes{1, 2}, TrustLevel{}));
  ASSERT_TRUE(store.setTrustLevel("c.3", Bytes{}, TrustLevel{}));
  EXPECT_EQ(store.getKeyByCertificate(Bytes{1, 2}), "a.1");  // the smaller of two
  EXPECT_TRUE(Logged(Level::Debug, "Matching key 'a.1' found in trust store for the given certificate."));
  // A certificate must match as a whole: neither the first byte of a stored one nor a stored one
  // with a byte added is accepted.
  EXPECT_EQ(store.getKeyByCertificate(Bytes{1}), "");
  EXPECT_EQ(store.getKeyByCertificate(Bytes{1, 2, 3}), "");
  EXPECT_TRUE(Logged(Level::Notice,
                     "No matching key found in the trust store for the given certificate 0x[010203] . Returning empty key."));
  // An empty certificate never identifies a node, not even one stored without one.
  EXPECT_EQ(store.getKeyByCertificate(Bytes{}), "");
}

// Files that cannot be used.  Tests run as root, so folders stand in the way
// where access rights would not.
TEST_F(TrustStoreFileTest, FileFailuresMakeInitFail) {
  fs::create_directories(dir.path() / "folder.json");
  dir.Write("plain", "x");
  struct Case { std::string name, path, message; };
  // The three paths fail at different stages. The folder exists but is not a regular file; the
  // path under "nowhere" is missing, so creation is tried and fails; below "plain" the path cannot
  // even be examined, which must not be mistaken for a missing file.
  const std::vector<Case> cases = {
      {"a folder", Path("folder.json"),
       "File '" + Path("folder.json") + "' is not a regular file. Cannot read the trust store from there."},
      {"folder missing", Path("nowhere/truststore.json"), "Failed to create file '" + Path("nowhere/truststore.json") + "'."},
      {"below a regular file", Path("plain/truststore.json"),
       "Cannot examine file '" + Path("plain/truststore.json") + "': Not a directory."},
  };
  for (const auto& c : cases) {
    // After the loop the log holds just the last case, and the final check for
    // "plain/truststore.json" relies on that. With another case placed last, that check would pass
    // without testing anything.
    log.clear();
    TrustStoreFile store(c.path);
    EXPECT_FALSE(store.init()) << c.name;
    EXPECT_TRUE(Logged(Level::Error, c.message)) << c.name;
  }
  // A missing parent folder is not created on the way.
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  // Only a file that does not exist is created.
  EXPECT_FALSE(Logged(Level::Notice, "File '" + Path("plain/truststore.json") +
                                         "' does not exist. Attempting to create the file."));
}

TEST_F(TrustStoreFileTest, UnusableContentMakesInitFailAndKeepsEntries) {
  // A null reason stands for a message worded by the JSON parser; there the test compares the
  // prefix alone.
  struct Case { const char* name; std::string text; const char* reason; };
  // 4294967296 is 2^32, one more than 32 bits can hold. In the nesting case, 256 arrays inside the
  // root object make 257 levels, just over the limit. The 200000-level text must be refused with
  // the same message and not exhaust the call stack.
  const Case cases[] = {
      {"zero bytes", "", nullptr},
      {"not JSON", "{ \"a\" : ", nullptr},
      {"root is an array", "[1, 2]\n", "the document is not an object."},
      {"root is text", "\"x\"\n", "the document is not an object."},
      {"entry is a number", "{\"a\" : 1}\n", "entry 'a' is not an object."},
      {"trust level is text", "{\"a\" : {\"userTrust\" : \"1\"}}\n", "a trust level of entry 'a' is not a 32-bit integer."},
      {"trust level is an array", "{\"a\" : {\"pkiTrust\" : []}}\n", "a trust level of entry 'a' is not a 32-bit integer."},
      {"trust level too big", "{\"a\" : {\"secondFactorTrust\" : 4294967296}}\n",
       "a trust level of entry 'a' is not a 32-bit integer."},
      {"certificate is an object", "{\"a\" : {\"certificate\" : {}}}\n", "the certificate of entry 'a' is not a text."},
      {"nested deeper than 256 levels", "{\"a\" : " + std::string(256, '[') + "1" + std::string(256, ']') + "}\n",
       "Exceeded stackLimit in readValue()."},
      {"nested 200000 levels", "{\"a\" : " + std::string(200000, '[') + std::string(200000, ']') + "}\n",
       "Exceeded stackLimit in readValue()."},
  };
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  // Gives the store something to lose: each failing init() below runs on this same object and must
  // leave the entry in memory.
  ASSERT_TRUE(store.setTrustLevel("kept.1", Bytes{7}, TrustLevel{1, 2, 3}));
  for (const auto& c : cases) {
    dir.Write("truststore.json", c.text);
    log.clear();
    EXPECT_FALSE(store.init()) << c.name;
    auto errors = log.texts("dorv_default_file_security_store", Level::Error);
    // Stops the test here if the count is wrong, because errors[0] is read next.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    const std::string prefix = "Error parsing trust store file '" + path + "': ";
    EXPECT_EQ(errors[0].substr(0, prefix.size()), prefix) << c.name;
    if (c.reason) {
      EXPECT_EQ(errors[0], prefix + c.reason) << c.name;
    }
    EXPECT_EQ(store.getKeys(), std::vector<std::string>{"kept.1"}) << c.name;
    // Comparing to a bool keeps a mismatch from printing both texts, one of which has about 400000
    // characters.
    EXPECT_TRUE(Read("truststore.json") == c.text) << c.name;  // a bad file is never overwritten at start
  }
}

TEST_F(TrustStoreFileTest, WriteFailureIsReportedAndChangesNothing) {
  // The store gets a folder of its own so that the whole folder can later be swapped for a regular
  // file.
  fs::create_directories(dir.path() / "cfg");
  const std::string inCfg = Path("cfg/truststore.json");
  TrustStoreFile store(inCfg);
  ASSERT_TRUE(store.init());
  ASSERT_TRUE(store.setTrustLevel("a.1", Bytes{1}, TrustLevel{1, 1, 1}));
  // The file's place is taken by a folder: the rename cannot replace it.
  fs::remove(inCfg);
  fs::create_directories(inCfg);
  EXPECT_FALSE(store.setTrustLevel("b.2", Bytes{2}, TrustLevel{2, 2, 2}));
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"a.1"}));
  // The one name left is the folder standing in the file's place.
  EXPECT_EQ(Files("cfg"), std::vector<std::string>{"truststore.json"});  // temporary file removed
  EXPECT_TRUE(Logged(Level::Error, "Trust parameters for 'b.2' are not stored: the trust store could not be written."));
  EXPECT_FALSE(store.revokeTrust("a.1"));
  EXPECT_EQ(store.getTrustLevel("a.1"), (TrustLevel{1, 1, 1}));
  EXPECT_TRUE(Logged(Level::Error, "Trust for 'a.1' is kept: the trust store could not be written."));
  // The folder itself is gone and a file stands in its place.
  fs::remove_all(dir.path() / "cfg");
  dir.Write("cfg", "x");
  // This fails earlier than the case above: with "cfg" a regular file, nothing can be opened below
  // it, hence the message about opening.
  EXPECT_FALSE(store.setTrustLevel("c.3", Bytes{3}, TrustLevel{}));
  EXPECT_TRUE(Logged(Level::Error, "Error opening trust store '" + inCfg + "' for writing."));
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"a.1"}));
}

// A writer that fails on demand (a full or read-only file system): a change
// that could not be saved leaves memory and file as they were, and the next
// change that can be saved writes only what was answered true.
TEST_F(TrustStoreFileTest, ChangeThatCannotBeSavedIsNotMade) {
  bool full = false;
  int attempts = 0;
  // Counts the calls and, while full is set, answers false without reaching the real writer, so
  // the file is not touched. The flag and counter are captured by reference, which lets the test
  // switch them after the store has been given the writer.
  auto writer = [&](const std::string& file, const Json::Value& value) {
    ++attempts;
    return !full && dorv_default_file_security_store::writeJsonFile(file, value);
  };
  struct Case {
    const char* name;
    std::function<bool(TrustStoreFile&)> change;
  };
  const std::vector<Case> cases = {
      {"new entry", [](TrustStoreFile& s) { return s.setTrustLevel("n.9", Bytes{9}, TrustLevel{9, 9, 9}); }},
      {"overwritten entry", [](TrustStoreFile& s) { return s.setTrustLevel("a.1", Bytes{7}, TrustLevel{7, 7, 7}); }},
      {"revoked entry", [](TrustStoreFile& s) { return s.revokeTrust("a.1"); }},
      {"last entry revoked", [](TrustStoreFile& s) { return s.revokeTrust("a.1") && s.revokeTrust("b.2"); }},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    TrustStoreFile store(path, writer);
    ASSERT_TRUE(store.init()) << c.name;
    full = false;
    ASSERT_TRUE(store.setTrustLevel("a.1", Bytes{1}, TrustLevel{1, 1, 1})) << c.name;
    ASSERT_TRUE(store.setTrustLevel("b.2", Bytes{2}, TrustLevel{2, 2, 2})) << c.name;
    const std::string before = Read("truststore.json");

    full = true;
    // Reset after the setup, so the count covers the change alone. Exactly one attempt means that
    // the change did reach the writer and was not tried again.
    attempts = 0;
    EXPECT_FALSE(c.change(store)) << c.name;
    EXPECT_EQ(attempts, 1) << c.name;
    EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"a.1", "b.2"})) << c.name;
    EXPECT_EQ(store.getTrustLevel("a.1"), (TrustLevel{1, 1, 1})) << c.name;
    EXPECT_EQ(store.getCertificate("a.1"), (Bytes{1})) << c.name;
    // Certificate {9} belongs to the "new entry" case; a lookup by certificate must not find an
    // entry whose saving failed.
    EXPECT_EQ(store.getKeyByCertificate(Bytes{9}), "") << c.name;
    EXPECT_EQ(Read("truststore.json"), before) << c.name;

    // Room again: the same change is made, memory and file agree.
    full = false;
    EXPECT_TRUE(c.change(store)) << c.name;
    // Opened without the failing writer, this store knows just what is on disk. Comparing it with
    // the live one would reveal a change made in memory but not in the file, or the reverse.
    TrustStoreFile reread(path);
    ASSERT_TRUE(reread.init()) << c.name;
    EXPECT_EQ(reread.getKeys(), store.getKeys()) << c.name;
    for (const auto& key : store.getKeys()) {
      EXPECT_EQ(reread.getTrustLevel(key), store.getTrustLevel(key)) << c.name << " " << key;
      EXPECT_EQ(reread.getCertificate(key), store.getCertificate(key)) << c.name << " " << key;
    }
  }
}

// A change never truncates the file in place: whoever holds the old file
// still reads it whole, and the new text arrives complete under the name.
TEST_F(TrustStoreFileTest, ChangeReplacesTheFileWhole) {
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  ASSERT_TRUE(store.setTrustLevel("a.1", Bytes(500, 0xab), TrustLevel{1, 1, 1}));
  const std::string before = Read("truststore.json");
  // Opened before the change and read after it. The open stream stays with the old file when a new
  // one is renamed over the path; writing in place would show it changed or cut text.
  std::ifstream old(path, std::ios::binary);
  ASSERT_TRUE(old.is_open());
  ASSERT_TRUE(store.setTrustLevel("b.2", Bytes{2}, TrustLevel{2, 2, 2}));
  std::string oldText((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  EXPECT_EQ(oldText, before);
  TrustStoreFile reread(path);
  ASSERT_TRUE(reread.init());
  EXPECT_EQ(reread.getKeys(), (std::vector<std::string>{"a.1", "b.2"}));
}

// The store is given a link, and a plain rename onto that path would replace the link with a
// regular file and leave the target old. The new text must therefore arrive in the target while
// the link remains.
TEST_F(TrustStoreFileTest, RewriteKeepsAccessRightsAndLinks) {
  fs::create_directories(dir.path() / "real");
  dir.Write("real/truststore.json", "{}\n");
  ::chmod(Path("real/truststore.json").c_str(), 0640);
  fs::create_symlink(dir.path() / "real" / "truststore.json", path);
  TrustStoreFile store(path);
  ASSERT_TRUE(store.init());
  ASSERT_TRUE(store.setTrustLevel("a.1", Bytes{1}, TrustLevel{}));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(Mode(Path("real/truststore.json")), 0640u);
  EXPECT_NE(Read("real/truststore.json").find("\"a.1\""), std::string::npos);
  // The target's folder is searched for leftovers too, not just the folder that holds the link.
  EXPECT_EQ(Files("real"), std::vector<std::string>{"truststore.json"});
}

}  // namespace
