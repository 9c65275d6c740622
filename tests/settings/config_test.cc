/*
 * Checks the config record from both sides: what load(), save() and public_record() return, and
 * what bytes lie in the file afterwards. The two are compared separately because they differ on
 * purpose: load() repairs or fills in values without touching the file, and the API key is plain
 * in memory but protected on disk. Each test builds its own sandbox and starts by saving a patch
 * or by writing the file itself, so the tests share no state and can run in any order. The later
 * ones cover a failed write, saves and loads racing in threads, and a keyring session.
 */
#include "settings/config.h"
#include "settings/program_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/secret_store.h"
#include "settings/folders.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::files_containing;
using testing::read_file;
using testing::SettingsSandbox;
using testing::write_file;

// Plain letters, digits and a hyphen: JSON escapes none of them, so a search of the files for
// these bytes would find the key wherever it was written unprotected.
constexpr char SECRET[] = "AIzaSyTestSecret-12345";

// Gives the names in the order the record holds them, so comparing with config_keys() checks the
// order as well as that no key is missing or extra.
std::vector<std::string> keys_of(Json const& record) {
  std::vector<std::string> out;
  for (auto const& [k, v] : record.items()) out.push_back(k);
  return out;
}

// CONFIG_KEYS as a vector, so that EXPECT_EQ can compare it with keys_of() and print both lists
// when they differ.
std::vector<std::string> config_keys() { return {std::begin(CONFIG_KEYS), std::end(CONFIG_KEYS)}; }

TEST(Config, NoFileGivesDefaultsAndWritesNothing) {
  SettingsSandbox sb;
  Json record = sb.settings().config().load();
  EXPECT_EQ(record, default_config());
  EXPECT_EQ(keys_of(record), config_keys());
  EXPECT_EQ(record["outdir"], (sb.home() / "Downloads" / "Vellomi").string());
  Json pub = sb.settings().config().public_record();
  EXPECT_EQ(pub["has_api_key"], false);
  // Checked last, so that it covers both load() and public_record(): neither may create the file.
  EXPECT_FALSE(fs::exists(sb.config_path()));
}

TEST(Config, AnOlderFileGetsTheLaterKeysDefaults) {
  SettingsSandbox sb;
  // Only three keys are present; load() has to supply the rest and still return all of them in the
  // usual order.
  write_file(sb.config_path(), R"({"outdir": "/srv/받은 것", "mode": "subs", "concurrency": 4})");
  Json record = sb.settings().config().load();
  EXPECT_EQ(keys_of(record), config_keys());
  EXPECT_EQ(record["mode"], "subs");
  EXPECT_EQ(record["login_browser"], "");
  EXPECT_EQ(record["cookies_file"], "");
  EXPECT_EQ(record["resume_interrupted"], false);
  // Kept once saved, beside what was there.
  sb.settings().config().save({{"login_browser", "whale"}, {"resume_interrupted", true}});
  record = sb.settings().config().load();
  EXPECT_EQ(record["login_browser"], "whale");
  EXPECT_EQ(record["resume_interrupted"], true);
  // The folder was not in the patch, so it survives only if save() merges the patch into the
  // stored record and not into the defaults.
  EXPECT_EQ(record["outdir"], "/srv/받은 것");
}

TEST(Config, FileHasExactBytes) {
  SettingsSandbox sb;
  // The last three members are not config keys, and none of them may appear in the expected text
  // below. The other two are the only departures from the defaults.
  Json back = sb.settings().config().save({{"outdir", "/srv/내 동영상"}, {"concurrency", 3}, {"urls", {"x"}},
                           {"cookies", "firefox"}, {"has_api_key", true}});
  EXPECT_EQ(back["outdir"], "/srv/내 동영상");
  std::string const expected =
      "{\n"
      "  \"outdir\": \"/srv/내 동영상\",\n"
      "  \"mode\": \"video\",\n"
      "  \"want_comments\": false,\n"
      "  \"quality\": \"best\",\n"
      "  \"openafter\": false,\n"
      "  \"embed_subs\": false,\n"
      "  \"concurrency\": 3,\n"
      "  \"auto_update\": true,\n"
      "  \"comment_order\": \"top\",\n"
      "  \"comment_max\": 500,\n"
      "  \"yt_api_key\": \"\",\n"
      "  \"login_browser\": \"\",\n"
      "  \"cookies_file\": \"\",\n"
      "  \"resume_interrupted\": false,\n"
      "  \"audio_format\": \"m4a\",\n"
      "  \"audio_quality\": \"320k\",\n"
      "  \"embed_meta\": true,\n"
      "  \"rate_limit\": 0,\n"
      "  \"comment_csv\": false,\n"
      "  \"comment_html\": false\n"
      "}";
  EXPECT_EQ(read_file(sb.config_path()), expected);
}

TEST(Config, AnOldFileTakesTheDefaultsOfTheLaterKeys) {
  SettingsSandbox sb;
  write_file(sb.config_path(), R"({"mode": "video_subs", "quality": "720", "comment_max": 40})");
  Json record = sb.settings().config().load();
  EXPECT_EQ(record["mode"], "video_subs");
  EXPECT_EQ(record["audio_format"], "m4a");
  EXPECT_EQ(record["audio_quality"], "320k");
  EXPECT_EQ(record["embed_meta"], true);
  EXPECT_EQ(keys_of(record), config_keys());
  // Saved like the mode; a request-only member never is.
  Json back = sb.settings().config().save({{"mode", "audio"}, {"audio_format", "mp3"}, {"audio_quality", "192k"},
                           {"embed_meta", false}, {"sub_lang", "ja"}, {"section", {{"start", 1}, {"end", 2}}}});
  // The checks read the file itself and not the returned record, since the question is which
  // members were written.
  Json file = Json::parse(read_file(sb.config_path()));
  EXPECT_EQ(file["mode"], "audio");
  EXPECT_EQ(file["audio_format"], "mp3");
  EXPECT_EQ(file["audio_quality"], "192k");
  EXPECT_EQ(file["embed_meta"], false);
  EXPECT_FALSE(file.contains("sub_lang"));
  EXPECT_FALSE(file.contains("section"));
}

// Each row gives the text of a file and the changes that turn the defaults into the record load()
// should return. An empty function means the file contributes nothing. To add a rule, add a row:
// the loop checks the values, the key order and that the file stays untouched.
TEST(Config, LoadRules) {
  struct Case {
    char const* name;
    std::string file;
    std::function<void(Json&)> expect;  // turns the defaults into the expected record
  };
  SettingsSandbox sb;
  // Taken before any file is written; the last line of the test compares it with the folder under
  // the sandbox's home.
  std::string const def_out = default_outdir().string();
  Case const cases[] = {
      {"old comments mode", R"({"mode": "comments", "want_comments": false})",
       [](Json& r) { r["mode"] = "none"; r["want_comments"] = true; }},
      {"damaged folder", "{\"outdir\": \"/x/\xEF\xBF\xBD/y\"}", [](Json&) {}},
      {"damaged folder as escape", R"({"outdir": "/x/\ufffd"})", [](Json&) {}},
      {"other members dropped", R"({"zzz": 1, "mode": "subs", "has_api_key": true})",
       [](Json& r) { r["mode"] = "subs"; }},
      {"types kept as stored", R"({"concurrency": "3", "quality": null, "comment_max": [1]})",
       [](Json& r) { r["concurrency"] = "3"; r["quality"] = nullptr; r["comment_max"] = Json::array({1}); }},
      {"member order of the file does not matter", R"({"yt_api_key": "", "outdir": "/a"})",
       [](Json& r) { r["outdir"] = "/a"; }},
      {"comment files of a newer save kept", R"({"comment_csv": true, "comment_html": true, "mode": "subs"})",
       [](Json& r) { r["comment_csv"] = true; r["comment_html"] = true; r["mode"] = "subs"; }},
      {"not JSON", "{\"mode\": ", [](Json&) {}},
      {"not an object", R"(["mode", "subs"])", [](Json&) {}},
      {"empty file", "", [](Json&) {}},
      {"invalid UTF-8", "{\"mode\": \"subs\", \"outdir\": \"/\xC3\x28\"}", [](Json&) {}},
      // A folder that is not absolute text counts as absent.
      {"relative folder", R"({"outdir": "reldir/sub", "mode": "subs"})", [](Json& r) { r["mode"] = "subs"; }},
      {"folder as a number", R"({"outdir": 5})", [](Json&) {}},
      {"folder with NUL", R"({"outdir": "/tmp/a\u0000b"})", [](Json&) {}},
      {"empty folder", R"({"outdir": ""})", [](Json&) {}},
      // The speed limit: a whole number of bytes per second, else none (0);
      // a file written before the setting existed has none.
      {"speed limit", R"({"rate_limit": 1048576})", [](Json& r) { r["rate_limit"] = 1048576; }},
      {"negative speed limit", R"({"rate_limit": -5})", [](Json&) {}},
      {"speed limit as text", R"({"rate_limit": "1M"})", [](Json&) {}},
      {"fractional speed limit", R"({"rate_limit": 1.5})", [](Json&) {}},
      // Stored by an older build: cut where it nests too deep, the rest kept.
      {"deep member", R"({"quality": "720", "comment_max": )" + std::string(100000, '[') +
                          std::string(100000, ']') + "}",
       [](Json& r) {
         r["quality"] = "720";
         // The empty array is one level and each of the 62 turns wraps it in another, which makes
         // 63. With the record around it that is 64 levels, out of the 100000 arrays in the file.
         Json cut = Json::array();
         for (int i = 0; i < 62; ++i) cut = Json::array({cut});  // 63 levels below the record's own
         r["comment_max"] = cut;
       }},
  };
  for (auto const& c : cases) {
    write_file(sb.config_path(), c.file);
    // Fresh defaults for every row, since expect() changes the record in place and one row's
    // changes must not leak into the next.
    Json expected = default_config();
    c.expect(expected);
    Json got = sb.settings().config().load();
    EXPECT_EQ(got, expected) << c.name;
    // A file may list its members in another order, as the row with yt_api_key before outdir does;
    // the loaded record still follows CONFIG_KEYS.
    EXPECT_EQ(keys_of(got), config_keys()) << c.name;
    // Loading never rewrites the file.
    EXPECT_EQ(read_file(sb.config_path()), c.file) << c.name;
  }
  EXPECT_EQ(def_out, (sb.home() / "Downloads" / "Vellomi").string());
}

TEST(Config, LoadFixesReachTheFileAtTheNextSave) {
  SettingsSandbox sb;
  // Three things load() corrects at once: the old mode, a member that is not a config key, and a
  // folder containing U+FFFD, the mark left by damaged text.
  write_file(sb.config_path(), "{\"mode\": \"comments\", \"extra\": 1, \"outdir\": \"/\xEF\xBF\xBD\"}");
  // Even an empty patch writes the file. The corrected record is what gets stored, so the old mode
  // becomes \"none\" with want_comments set, and the unknown member is gone.
  sb.settings().config().save(Json::object());
  Json file = Json::parse(read_file(sb.config_path()));
  EXPECT_EQ(keys_of(file), config_keys());
  EXPECT_EQ(file["mode"], "none");
  EXPECT_EQ(file["want_comments"], true);
  EXPECT_EQ(file["outdir"], default_outdir().string());
}

TEST(Config, FolderIsUsedExactlyAsChosenOrRefused) {
  SettingsSandbox sb;
  // Puts a valid file in place first, so that \"unchanged\" below means these bytes and not merely
  // that no file exists.
  sb.settings().config().save({{"quality", "720"}});
  std::string const before = read_file(sb.config_path());
  // The length 8 is needed for the value with a NUL: \"/tmp/a\" is six bytes, then come the NUL
  // and \"b\". Built from the bare literal, the string would end at the NUL and be an ordinary
  // absolute path.
  for (Json bad : {Json("reldir/sub"), Json(5), Json(std::string("/tmp/a\0b", 8)), Json("~/Videos"), Json(nullptr),
                   Json::array({"/tmp"})}) {
    try {
      // The patch also carries a valid quality. The file must still match the earlier bytes
      // afterwards, so a refused folder stops the whole patch and not just its own member.
      sb.settings().config().save({{"outdir", bad}, {"quality", "480"}});
      ADD_FAILURE() << "saved " << bad.dump();
    } catch (ConfigRefused const& refused) {
      EXPECT_EQ(refused.reason(), ConfigRefused::Reason::bad_outdir);
      EXPECT_EQ(refused.reply().status, 400);
      EXPECT_STREQ(refused.what(), BAD_OUTDIR_TEXT);
    }
    EXPECT_EQ(read_file(sb.config_path()), before) << bad.dump();
  }
  // An emptied field means the default folder; odd characters are kept as they are.
  EXPECT_EQ(sb.settings().config().save({{"outdir", ""}})["outdir"], default_outdir().string());
  // Nothing here is expanded or escaped away: the quote, the bar, $HOME and a tilde inside the
  // path are part of the name. The path starts with a slash, which \"~/Videos\" above does not.
  std::string odd = "/srv/a\"b|c $HOME ~d";
  EXPECT_EQ(sb.settings().config().save({{"outdir", odd}})["outdir"], odd);
  EXPECT_EQ(sb.settings().config().load()["outdir"], odd);
}

TEST(Config, ASaveThatWouldPassTheSizeLimitChangesNothing) {
  SettingsSandbox sb;
  sb.settings().config().save({{"quality", "720"}});
  std::string const before = read_file(sb.config_path());
  // The limit applies to the whole file. The first patch exceeds it with one value; in the second,
  // mode and quality take about half each, so neither is too long alone but together with the
  // other members they are; the third does it through the API key.
  for (Json patch : {Json{{"quality", std::string(MAX_CONFIG_BYTES, 'q')}},
                     Json{{"comment_order", Json::array()}, {"mode", std::string(MAX_CONFIG_BYTES / 2, 'm')},
                          {"quality", std::string(MAX_CONFIG_BYTES / 2, 'q')}},
                     Json{{"yt_api_key", std::string(MAX_CONFIG_BYTES, 'k')}}}) {
    try {
      sb.settings().config().save(patch);
      ADD_FAILURE() << "saved a file past the limit";
    } catch (ConfigRefused const& refused) {
      EXPECT_EQ(refused.reason(), ConfigRefused::Reason::too_large);
      EXPECT_EQ(refused.reply().status, 413);
    }
    EXPECT_EQ(read_file(sb.config_path()), before);
  }
  // The earlier save is still what load() returns, so a refused patch leaves no trace in later
  // reads either.
  EXPECT_EQ(sb.settings().config().load()["quality"], "720");
  // Just within the limit is saved.
  sb.settings().config().save({{"quality", std::string(MAX_CONFIG_BYTES - 1024, 'q')}});
  // The 1024 bytes held back leave room for the other members, the key names and the punctuation.
  EXPECT_LE(read_file(sb.config_path()).size(), MAX_CONFIG_BYTES);
}

TEST(Config, HandEditSeenByNextLoad) {
  SettingsSandbox sb;
  sb.settings().config().save({{"quality", "720"}});
  EXPECT_EQ(sb.settings().config().load()["quality"], "720");
  std::string text = read_file(sb.config_path());
  // Replaces five characters, the digits and both quotes, with five others. The file keeps its
  // size, so load() cannot depend on a changed length to notice the edit.
  text.replace(text.find("\"720\""), 5, "\"480\"");
  write_file(sb.config_path(), text);
  EXPECT_EQ(sb.settings().config().load()["quality"], "480");
  EXPECT_EQ(sb.settings().config().public_record()["quality"], "480");
}

TEST(Config, PatchValuesTakenUnchanged) {
  SettingsSandbox sb;
  // Spaces, a number given as text and a null are all stored as they come. In particular, null
  // does not bring back the default for openafter.
  Json back = sb.settings().config().save({{"quality", " 1080 "}, {"concurrency", "4"}, {"openafter", nullptr}});
  Json loaded = sb.settings().config().load();
  EXPECT_EQ(back, loaded);
  EXPECT_EQ(loaded["quality"], " 1080 ");
  EXPECT_EQ(loaded["concurrency"], "4");
  EXPECT_TRUE(loaded["openafter"].is_null());
  // A patch that is not a record changes nothing.
  EXPECT_EQ(sb.settings().config().save(Json::array({1, 2})), loaded);
}

TEST(Config, KeyIsNeverOnDiskInPlainText) {
  SettingsSandbox sb;
  Json back = sb.settings().config().save({{"yt_api_key", SECRET}});
  // Callers inside the program get the usable key from both save() and load(); only the file and
  // the public record hide it.
  EXPECT_EQ(back["yt_api_key"], SECRET);
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], SECRET);
  Json pub = sb.settings().config().public_record();
  EXPECT_EQ(pub["yt_api_key"], "");
  EXPECT_EQ(pub["has_api_key"], true);
  // The flag comes after the config keys, and the key itself is blanked, so the receiver learns
  // that a key exists but not what it is.
  EXPECT_EQ(keys_of(pub).back(), "has_api_key");
  EXPECT_EQ(dump_json(pub).find(SECRET), std::string::npos);

  std::string stored = Json::parse(read_file(sb.config_path()))["yt_api_key"];
  // rfind with position 0 can match only at the start, so this tests that the stored text begins
  // with the prefix.
  EXPECT_EQ(stored.rfind(platform::SEALED_PREFIX, 0), 0u) << stored;
  EXPECT_TRUE(files_containing(sb.root(), SECRET).empty());

  // Further saves keep the same stored form instead of sealing again.
  sb.settings().config().save({{"mode", "subs"}, {"yt_api_key", SECRET}});
  sb.settings().config().save({{"mode", "video"}});
  // The first save repeats the same key and the second leaves it out; both must carry the stored
  // text over unchanged.
  EXPECT_EQ(Json::parse(read_file(sb.config_path()))["yt_api_key"], stored);

  struct stat st{};
  ASSERT_EQ(::stat((sb.data_dir() / ".secret-key").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Config, BlankKeyKeepsStoredKeyAndClearWins) {
  SettingsSandbox sb;
  sb.settings().config().save({{"yt_api_key", SECRET}});
  // Blank covers more than the empty string: ASCII spaces, the ideographic space U+3000, a newline
  // and null all leave the stored key alone.
  for (Json const& blank : {Json(""), Json("   "), Json("\u3000\n"), Json(nullptr)}) {
    EXPECT_EQ(sb.settings().config().save({{"yt_api_key", blank}})["yt_api_key"], SECRET) << blank.dump();
    EXPECT_EQ(sb.settings().config().load()["yt_api_key"], SECRET) << blank.dump();
  }
  EXPECT_EQ(sb.settings().config().save({{"mode", "subs"}})["yt_api_key"], SECRET);
  // A non-blank key is stored exactly as given, spaces included.
  EXPECT_EQ(sb.settings().config().save({{"yt_api_key", " other "}})["yt_api_key"], " other ");
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], " other ");

  // The patch gives a new key and asks to clear at the same time. Clearing wins, and the search
  // below shows that the new key did not reach any file in the sandbox.
  Json cleared = sb.settings().config().save({{"yt_api_key", "brand-new-key"}, {"clear_api_key", true}});
  EXPECT_EQ(cleared["yt_api_key"], "");
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], "");
  EXPECT_EQ(sb.settings().config().public_record()["has_api_key"], false);
  EXPECT_TRUE(files_containing(sb.root(), "brand-new-key").empty());
  // Only a true flag clears.
  sb.settings().config().save({{"yt_api_key", SECRET}});
  EXPECT_EQ(sb.settings().config().save({{"clear_api_key", "yes"}})["yt_api_key"], SECRET);
}

TEST(Config, PlainKeyFromAnOldFileIsProtectedAtNextSave) {
  SettingsSandbox sb;
  // Written by hand because save() would protect the key; the text can be joined into the JSON
  // directly as SECRET needs no escaping.
  write_file(sb.config_path(), std::string(R"({"yt_api_key": ")") + SECRET + R"(", "mode": "subs"})");
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], SECRET);
  EXPECT_EQ(sb.settings().config().public_record()["has_api_key"], true);
  // The patch does not mention the key, so protecting it has to be part of every save and not only
  // of one that sets a key.
  sb.settings().config().save({{"quality", "720"}});
  EXPECT_TRUE(files_containing(sb.root(), SECRET).empty());
  Json loaded = sb.settings().config().load();
  EXPECT_EQ(loaded["yt_api_key"], SECRET);
  EXPECT_EQ(loaded["mode"], "subs");
}

TEST(Config, UnreadableProtectedKeyCountsAsNoKeyButStaysInTheFile) {
  SettingsSandbox sb;
  // Sealed under another account's key file: cannot be read back here.
  std::string foreign = platform::protect_secret(SECRET, sb.root() / "elsewhere" / "key");
  write_file(sb.config_path(), Json{{"yt_api_key", foreign}}.dump());
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], "");
  EXPECT_EQ(sb.settings().config().public_record()["has_api_key"], false);

  // load() reports this key as empty, so a save that simply wrote the loaded record back would
  // erase it. The protected text must be carried over from the file, where it may become readable
  // again with the right key file.
  sb.settings().config().save({{"mode", "subs"}, {"yt_api_key", ""}});
  EXPECT_EQ(Json::parse(read_file(sb.config_path()))["yt_api_key"], foreign);

  sb.settings().config().save({{"yt_api_key", "replacement"}});
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], "replacement");
  EXPECT_NE(Json::parse(read_file(sb.config_path()))["yt_api_key"], foreign);
}

TEST(Config, FailedWriteIsSilentAndReturnsTheNewRecord) {
  SettingsSandbox sb;
  // With a file in the folder's place, config.json cannot be created below it and the write has to
  // fail.
  write_file(sb.data_dir(), "a file where the data folder should be");
  Json back;
  ASSERT_NO_THROW(back = sb.settings().config().save({{"mode", "subs"}}));
  EXPECT_EQ(back["mode"], "subs");
  // Nothing was stored, so the next load gives the default mode: the record returned by save() is
  // not kept in memory for later.
  EXPECT_EQ(sb.settings().config().load()["mode"], "video");
}

TEST(Config, ConcurrentSavesAndLoadsNeverSeeABrokenFile) {
  SettingsSandbox sb;
  // Gives the readers a complete file whose two members agree from the start. The defaults would
  // not do, as 500 and \"best\" do not match.
  sb.settings().config().save({{"comment_max", -1}, {"quality", "-1"}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, loads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&sb, w] {
      for (int i = 0; i < 150; ++i) {
        // Each writer has its own range of numbers, 0 to 149, 1000 to 1149 and so on, so members
        // mixed from two saves never agree by chance.
        int n = w * 1000 + i;
        // Both members come from one patch, so a whole file always has them agree.
        sb.settings().config().save({{"comment_max", n}, {"quality", std::to_string(n)}, {"outdir", "/폴더/" + std::to_string(n)}});
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        Json record = sb.settings().config().load();
        // With exceptions off, a broken file gives a discarded value that can be counted; an
        // exception leaving the thread would end the whole program.
        Json raw = Json::parse(read_file(sb.config_path()), nullptr, false);
        // A save may land between load() and this read, so the two records can hold different
        // numbers. Each is therefore checked only against itself.
        bool ok = !raw.is_discarded() && raw.is_object() && raw.size() == std::size(CONFIG_KEYS) &&
                  record["quality"] == std::to_string(record["comment_max"].get<int>()) &&
                  raw["quality"] == std::to_string(raw["comment_max"].get<int>());
        if (!ok) ++bad;
        ++loads;
      }
    });
  }
  // The writers are the first four threads. They must finish before stop is set, so that the
  // readers keep going for as long as there are saves, and the readers can be joined only after
  // it, since they loop until then.
  for (int w = 0; w < 4; ++w) threads[w].join();
  stop = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(bad, 0);
  // Guards against an empty success: with no loads at all, bad would be 0 too.
  EXPECT_GT(loads, 0);
  // Every save renamed its temporary file away.
  for (auto const& e : fs::directory_iterator(sb.data_dir()))
    EXPECT_EQ(e.path().filename().string().find(".vellomi-tmp"), std::string::npos) << e.path();
}

// Runs only inside tests/platform/with_keyring.sh (ctest: settings_keyring),
// which starts a private session bus and an unlocked keyring daemon.
TEST(ConfigKeyring, FileHoldsOnlyAReferenceToTheKeyring) {
  if (!std::getenv("VELLOMI_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring wrapper";
  testing::Sandbox sb;  // keeps the wrapper's session bus
  sb.settings().config().save({{"yt_api_key", SECRET}});
  std::string stored = Json::parse(read_file(sb.data_dir() / "config.json"))["yt_api_key"];
  EXPECT_EQ(stored.rfind(platform::SECRET_SERVICE_PREFIX, 0), 0u) << stored;
  EXPECT_TRUE(files_containing(sb.root(), SECRET).empty());
  // With the keyring holding the secret, no local key file is created.
  EXPECT_FALSE(fs::exists(sb.data_dir() / ".secret-key"));
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], SECRET);
  EXPECT_EQ(sb.settings().config().public_record()["has_api_key"], true);

  // A new key replaces the entry; the old one is removed from the keyring.
  sb.settings().config().save({{"yt_api_key", "second-key"}});
  std::string second = Json::parse(read_file(sb.data_dir() / "config.json"))["yt_api_key"];
  EXPECT_NE(second, stored);
  // The old reference is tried directly, because the config file no longer mentions it and could
  // not show an entry left behind.
  EXPECT_EQ(platform::unprotect_secret(stored, sb.data_dir() / ".secret-key"), std::nullopt);
  EXPECT_EQ(sb.settings().config().load()["yt_api_key"], "second-key");
  sb.settings().config().save({{"clear_api_key", true}});
  // Clearing has to remove the keyring entry as well as empty the member in the file.
  EXPECT_EQ(platform::unprotect_secret(second, sb.data_dir() / ".secret-key"), std::nullopt);
  EXPECT_EQ(Json::parse(read_file(sb.data_dir() / "config.json"))["yt_api_key"], "");
}

}  // namespace
}  // namespace vellomi::settings
