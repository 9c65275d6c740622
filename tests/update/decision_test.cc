/*
 * Checks each decision on the way to an update: what blocks it locally, what the server query
 * returns, whether the reply may be acted on, and what the user is told. The functions run in that
 * order at a start, and an empty optional from a block-reason function means go on. They share one
 * saved record with the keys target, tries, ts, dead, notify and seen, so a test that saves it
 * sets up the history of earlier starts. Reasons and notices are compared as whole Korean texts,
 * so rewording one in the program means changing it here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/app.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"
#include "update/address.h"
#include "platform/self_update.h"
#include "update/decision.h"
#include "update/state.h"
#include "update_fixture.h"

namespace vellomi::testing {
namespace {

using update::Installation;
namespace fs = std::filesystem;

// Seconds since the epoch as a double, the same unit as ts in the saved record, so tests can date
// an attempt by plain subtraction.
double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

using UpdateLocal = UpdateFixture;

// The second argument tells whether this is the sole running instance: true for yes, false for no,
// an empty optional when it could not be found out.
TEST_F(UpdateLocal, NothingAgainstAnInstalledOnlyInstance) {
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), std::nullopt);
}

// Each row adds one more condition than the one below it would need, so the
// first applicable reason in the order wins.
TEST_F(UpdateLocal, ChecksInOrder) {
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), std::nullopt);

  // What is saved from here on stays in force, so each later text also proves its rank above the
  // saved conditions. The dead record blocks although no reply has named a target yet: locally,
  // the dead mark counts whatever version it is for.
  update::save_state(folders(), {{"target", "1.0.0"}, {"dead", true}});
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), "이 버전은 이미 실패로 확정됨(수동 설치 필요)");

  // The first field marks a development run, the second is the folder. This one is no installed
  // folder, and that outranks the dead record still on disk.
  Installation bare{false, sandbox.root() / "elsewhere"};
  EXPECT_EQ(update::local_block_reason(program(), true, bare), "설치관리자로 설치된 폴더가 아님(수동 설치 필요)");

  // Not knowing whether another instance runs is treated like knowing that one does, so both calls
  // give one text.
  EXPECT_EQ(update::local_block_reason(program(), false, bare), "다른 Vellomi가 실행 중이거나 확인 불가");
  EXPECT_EQ(update::local_block_reason(program(), std::nullopt, bare), "다른 Vellomi가 실행 중이거나 확인 불가");

  program().config().save({{"auto_update", false}});
  EXPECT_EQ(update::local_block_reason(program(), std::nullopt, bare), "설정에서 꺼짐(config.json auto_update=false)");

  // The folder is the installed one again, so the development flag alone must bring this reason,
  // ahead of the switched-off setting and the unknown instance.
  Installation development{true, install_dir()};
  EXPECT_EQ(update::local_block_reason(program(), std::nullopt, development), "개발 실행(설치 파일로 설치한 프로그램이 아님)");

  // The environment switch comes first of all, with the development run, the setting and the dead
  // record still in place.
  sandbox.set_env("VELLOMI_NO_AUTOUPDATE", "1");
  EXPECT_EQ(update::local_block_reason(program(), std::nullopt, development), "환경변수 VELLOMI_NO_AUTOUPDATE=1 로 꺼짐");
  // Working out a local reason has sent nothing, through all the calls above.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdateLocal, OnlyTheExactSwitchTurnsItOff) {
  // The value is compared whole and untrimmed: " 1" with its leading space leaves updates on, as
  // does the empty string.
  for (char const* value : {"true", "0", "", " 1", "yes"}) {
    sandbox.set_env("VELLOMI_NO_AUTOUPDATE", value);
    EXPECT_EQ(update::local_block_reason(program(), true, installed()), std::nullopt) << value;
  }
}

TEST_F(UpdateLocal, SwitchedOffSendsNothing) {
  // A working route is set up so that a stray query would be answered and counted, not lost as a
  // connection failure.
  server.on("/check", [](Request const&) { return Response::json(R"({"update_available":false})"); });
  sandbox.set_env("VELLOMI_NO_AUTOUPDATE", "1");
  // What the start-up does: the server is asked only without a local reason.
  if (!update::local_block_reason(program(), true, installed())) update::check(program());
  EXPECT_EQ(server.requests(), 0);

  // The same statement with a value that is not the switch sends one request, which shows that the
  // zero above came from the switch and not from a route that cannot be reached.
  sandbox.set_env("VELLOMI_NO_AUTOUPDATE", "true");
  if (!update::local_block_reason(program(), true, installed())) update::check(program());
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(UpdateLocal, AutoUpdateAbsentOrTrueCounts) {
  program().config().save({{"auto_update", true}});
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), std::nullopt);
}

TEST_F(UpdateLocal, NoServerConfigured) {
  set_services({{"update_base", ""}});
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), "업데이트 서버가 설정되지 않음");
  // A plain http base counts as no server at all, even on the loopback address, and gives the same
  // text as an empty one.
  set_services({{"update_base", "http://127.0.0.1:1"}});
  EXPECT_EQ(update::local_block_reason(program(), true, installed()), "업데이트 서버가 설정되지 않음");
}

TEST_F(UpdateLocal, TheRunningBuildNeverUpdatesItself) {
  // Tests run from a build folder: a development run, or else a folder that
  // no installer made.
  update::Installation here = update::this_installation(folders());
  // The program's own folder is what gets judged, so the result depends on where the test binary
  // was built.
  EXPECT_EQ(here.folder, folders().app_dir);
  // Without a third argument the function looks up the installation itself. Which of the two
  // reasons applies depends on the build, so the expected text is chosen from the same flag.
  EXPECT_EQ(update::local_block_reason(program(), true), here.development_run
                                                             ? "개발 실행(설치 파일로 설치한 프로그램이 아님)"
                                                             : "설치관리자로 설치된 폴더가 아님(수동 설치 필요)");
}

TEST_F(UpdateLocal, APackageMarkerTellsAPackagedProgram) {
  auto const marker = platform::package_marker_name();
  // With an empty name there is no file to write: folder / "" would still name the folder itself,
  // and the write below could not work.
  if (marker.empty()) GTEST_SKIP() << "packaged builds are told apart when built here";
  fs::path folder = sandbox.root() / "lib-vellomi";
  fs::create_directories(folder);
  // Before the marker exists, a folder is judged the same as the running program. That gives the
  // starting point for the change the marker makes.
  EXPECT_EQ(update::installation_in(folder).development_run, update::this_installation(folders()).development_run);
  write_file(folder / marker, "packaged\n");
  EXPECT_FALSE(update::installation_in(folder).development_run);
  // Packaged, with no installer's marker: the package manager updates it.
  EXPECT_EQ(update::local_block_reason(program(), true, update::installation_in(folder)),
            "설치관리자로 설치된 폴더가 아님(수동 설치 필요)");
}

// A blocked update may still be worth a query, just to tell the user to use the package manager.
// The decision is made from the reason's text, so that text is a contract between
// local_block_reason and package_update_only.
TEST_F(UpdateLocal, OnlyTheInstallerReasonLeavesTheNoticeToAsk) {
  // The expected answer for the installer reason follows the platform: true where a package
  // manager brings updates, false elsewhere. The other reasons give false on either kind.
  bool const packages = platform::updates_through_package_manager();
  struct Case {
    char const* reason;
    bool asks;
  } const cases[] = {
      {"설치관리자로 설치된 폴더가 아님(수동 설치 필요)", packages},
      {"개발 실행(설치 파일로 설치한 프로그램이 아님)", false},
      {"설정에서 꺼짐(config.json auto_update=false)", false},
      {"환경변수 VELLOMI_NO_AUTOUPDATE=1 로 꺼짐", false},
      {"다른 Vellomi가 실행 중이거나 확인 불가", false},
  };
  for (auto const& c : cases) EXPECT_EQ(update::package_update_only(services(), c.reason), c.asks) << c.reason;
  // With no server there is nobody to ask, so even the installer reason gives false.
  set_services({{"update_base", ""}});
  EXPECT_FALSE(update::package_update_only(services(), "설치관리자로 설치된 폴더가 아님(수동 설치 필요)"));
}

using UpdateQuery = UpdateFixture;

TEST_F(UpdateQuery, AsksWithTheVersion) {
  server.on("/check", [](Request const&) {
    return Response::json(R"({"update_available":true,"latest_version":"4.6.0","notice":"안내"})");
  });
  Json reply = update::check(program());
  EXPECT_EQ(reply["latest_version"], "4.6.0");
  EXPECT_EQ(reply["notice"], "안내");
  // An assertion that ends the test, because the next line reads element 0 and must not do so on
  // an empty list.
  ASSERT_EQ(server.targets().size(), 1u);
  EXPECT_EQ(server.targets()[0], std::string("/check?v=") + APP_VERSION);
}

TEST_F(UpdateQuery, AsksTheServerOfTheSettingsItIsGiven) {
  server.on("/check", [](Request const&) { return Response::json(R"({"latest_version":"4.6.0"})"); });
  // These settings keep the services as they were when built. The check with them must still reach
  // the local server after the services change, while program() now finds no base.
  settings::ProgramSettings own;  // read while the services name the local server
  // Settings built later name none: they are another program's.
  set_services({{"update_base", ""}});
  EXPECT_EQ(update::check(own)["latest_version"], "4.6.0");
  EXPECT_EQ(server.requests(), 1);
  // The count stays at 1, so the empty object comes from the missing base and not from a reply.
  EXPECT_EQ(update::check(program()), Json::object());
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(UpdateQuery, SendsTheAgentAndAccept) {
  std::string agent, accept;
  // The handler copies the headers out and the test compares them once check has returned. An
  // empty object is a valid reply and enough to finish the query.
  server.on("/check", [&](Request const& r) {
    agent = r.header("user-agent");
    accept = r.header("accept");
    return Response::json("{}");
  });
  update::check(program());
  EXPECT_EQ(agent, APP_UA);
  EXPECT_EQ(accept, "application/json");
}

TEST_F(UpdateQuery, AnythingButAnObjectIsEmpty) {
  // Valid JSON of the wrong kind is turned into an empty object, so callers can look up keys
  // without testing the type first.
  for (char const* body : {"[1,2]", "\"text\"", "3"}) {
    server.on("/check", [&](Request const&) { return Response::json(body); });
    EXPECT_EQ(update::check(program()), Json::object()) << body;
  }
  // Such a reply is not a failed query: nothing is logged, unlike the cases in the next test.
  EXPECT_EQ(update_log().find("서버 질의 실패"), std::string::npos);
}

TEST_F(UpdateQuery, FailuresAreLoggedAndEmpty) {
  // Status 200 does not make a query succeed; a body that cannot be parsed is logged with the kind
  // of error and its text.
  server.on("/check", [](Request const&) { return Response::text("{not json", 200); });
  EXPECT_EQ(update::check(program()), Json::object());
  EXPECT_NE(update_log().find("서버 질의 실패: JSONDecodeError: "), std::string::npos) << update_log();

  server.on("/check", [](Request const&) { return Response::text("no", 500); });
  EXPECT_EQ(update::check(program()), Json::object());
  // The search names HTTPError, so the JSONDecodeError entry logged earlier in this test cannot
  // satisfy it.
  EXPECT_NE(update_log().find("서버 질의 실패: HTTPError: HTTP Error 500"), std::string::npos) << update_log();
}

TEST_F(UpdateQuery, ALongerReplyIsRefused) {
  // The padding alone is 70000 characters, above the limit of 65536 bytes. The JSON is well
  // formed, so the size must be what refuses it.
  std::string big = R"({"update_available":true,"pad":")" + std::string(70000, 'x') + "\"}";
  server.on("/check", [&](Request const&) { return Response::json(big); });
  EXPECT_EQ(update::check(program()), Json::object());
  EXPECT_NE(update_log().find("서버 질의 실패: ValueError: 받은 내용이 너무 큽니다"), std::string::npos) << update_log();

  // The text around the padding takes 8 characters, 6 before and 2 after, so 65528 of padding make
  // exactly 65536. A reply of that size is still read: the limit is inclusive.
  std::string fits = R"({"a":")" + std::string(65536 - 8, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 65536u);
  server.on("/check", [&](Request const&) { return Response::json(fits); });
  EXPECT_TRUE(update::check(program()).contains("a"));
}

TEST_F(UpdateQuery, AnUntrustedServerFails) {
  // Without the CA file the local server's certificate has no trusted issuer, so the query fails
  // before any HTTP is sent. The caller sees the same empty object as for other failures.
  set_services({{"update_ca_file", ""}});
  server.on("/check", [](Request const&) { return Response::json("{}"); });
  EXPECT_EQ(update::check(program()), Json::object());
  EXPECT_NE(update_log().find("서버 질의 실패: "), std::string::npos);
  EXPECT_EQ(server.requests(), 0);  // the handshake never trusted it
}

TEST_F(UpdateQuery, NoServerNoRequest) {
  set_services({{"update_base", ""}});
  EXPECT_EQ(update::check(program()), Json::object());
  // A missing server is logged as a failed query too. A start avoids this entry because
  // local_block_reason stops it first.
  EXPECT_NE(update_log().find("서버 질의 실패: "), std::string::npos);
}

using UpdateServer = UpdateFixture;

TEST_F(UpdateServer, AllowsAGoodReply) {
  EXPECT_EQ(update::server_block_reason(program(), allowed_reply()), std::nullopt);
  Json upper = allowed_reply();
  // Hash digits may be upper case; 64 hexadecimal characters are what counts.
  upper["sha256"] = std::string(64, 'A');
  EXPECT_EQ(update::server_block_reason(program(), upper), std::nullopt);
  Json fallback = allowed_reply();
  // An empty sha256 falls back to update_sha256, and the spaces around that value are trimmed, as
  // the result of sha_of shows.
  fallback["sha256"] = "";
  fallback["update_sha256"] = "  " + std::string(64, 'b') + " ";
  EXPECT_EQ(update::server_block_reason(program(), fallback), std::nullopt);
  EXPECT_EQ(update::sha_of(fallback), std::string(64, 'b'));
}

TEST_F(UpdateServer, ChecksWithTheirTexts) {
  std::string port = std::to_string(server.port());
  struct Case {
    Json patch;
    std::string reason;
  };
  Case const cases[] = {
      {{{"update_available", nullptr}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"update_available", false}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"auto_update_allowed", false}}, "이번 회차는 수동 설치 대상 — 서버 지정"},
      {{{"latest_version", "  "}}, "서버가 대상 버전을 안 줌"},
      {{{"latest_version", "4.5.2"}}, "이미 v4.5.2 (대상 4.5.2) — 다운그레이드 금지"},
      {{{"latest_version", "4.5"}}, "이미 v4.5.2 (대상 4.5) — 다운그레이드 금지"},
      {{{"download", " "}}, "다운로드 주소 없음"},
      {{{"download", "https://[::1/x"}}, "다운로드 주소를 해석할 수 없음"},
      {{{"download", "https://127.0.0.1:99999/x"}}, "다운로드 주소를 해석할 수 없음"},
      {{{"download", "http://127.0.0.1:" + port + "/dl"}}, "다운로드 주소가 https 가 아님(http)"},
      {{{"download", "127.0.0.1/dl"}}, "다운로드 주소가 https 가 아님(?)"},
      {{{"download", "https://localhost:" + port + "/dl"}}, "허용되지 않은 다운로드 호스트(localhost)"},
      {{{"download", "https://127.0.0.1/dl"}}, "허용되지 않은 다운로드 호스트(127.0.0.1)"},
      {{{"download", "https:///dl"}}, "허용되지 않은 다운로드 호스트(?)"},
      {{{"sha256", std::string(63, 'a')}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
      {{{"sha256", std::string(63, 'a') + "g"}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
      {{{"sha256", ""}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
  };
  for (auto const& c : cases) {
    Json reply = allowed_reply();
    for (auto const& [k, v] : c.patch.items()) {
      // A null in the patch removes the key, which is how the first row tests a reply that lacks
      // update_available altogether.
      if (v.is_null())
        reply.erase(k);
      else
        reply[k] = v;
    }
    EXPECT_EQ(update::server_block_reason(program(), reply), c.reason) << c.patch.dump();
  }
}

TEST_F(UpdateServer, StateChecks) {
  Json reply = allowed_reply("4.6.0");
  // The dead mark is looked at before the number of tries: one try alone would not rule the
  // version out.
  update::save_state(folders(), {{"target", "4.6.0"}, {"dead", true}, {"tries", 1}});
  EXPECT_EQ(update::server_block_reason(program(), reply), "이 버전은 이미 실패로 확정됨(수동 설치 필요)");

  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 1}, {"ts", now()}});
  EXPECT_EQ(update::server_block_reason(program(), reply), "직전 시도 후 쿨다운 중");
  // The cooldown is six hours, 21600 seconds. An attempt 21601 seconds old is past it, while the
  // one dated now() above is not.
  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 1}, {"ts", now() - 21601}});
  EXPECT_EQ(update::server_block_reason(program(), reply), std::nullopt);
  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 1}});  // no time: long ago
  EXPECT_EQ(update::server_block_reason(program(), reply), std::nullopt);
  // Tries, time and dead mark belong to the target they were saved for. A reply for 4.6.0 ignores
  // a record for 4.7.0, whereas local_block_reason stops on the dead mark whatever the target.
  update::save_state(folders(), {{"target", "4.7.0"}, {"tries", 5}, {"ts", now()}, {"dead", true}});
  EXPECT_EQ(update::server_block_reason(program(), reply), std::nullopt);  // another target
}

TEST_F(UpdateServer, TwoTriesTurnTheRecordDead) {
  // The attempt is dated now, so a cooldown would apply as well; the count of two must be tested
  // first for this text to come out.
  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 2}, {"ts", now()}, {"seen", "4.0.0"}});
  EXPECT_EQ(update::server_block_reason(program(), allowed_reply("4.6.0")), "같은 버전 2회 실패 — 자동 해제");
  // Asking for the reason also changes the saved record: it gains dead and notify and keeps other
  // keys such as seen. The notify mark belongs to the notice that pending_notice gives next.
  Json state = update::load_state(folders());
  EXPECT_EQ(state["dead"], true);
  EXPECT_EQ(state["notify"], true);
  EXPECT_EQ(state["seen"], "4.0.0");
  EXPECT_NE(update_log().find("자동 해제 — target=4.6.0 를 2회 시도했으나 버전이 안 올라감"), std::string::npos);
}

TEST_F(UpdateServer, PortMustMatchWhenNamed) {
  // A base without a port means 443 for https, so an address that spells out :443 matches and
  // :8443 does not. Host names are compared whole and without regard to case.
  set_services({{"update_base", "https://updates.example"}});
  EXPECT_TRUE(update::on_update_server(services(), *update::parse_address("https://updates.example/dl")));
  EXPECT_TRUE(update::on_update_server(services(), *update::parse_address("https://UPDATES.example:443/dl")));
  EXPECT_FALSE(update::on_update_server(services(), *update::parse_address("https://updates.example:8443/dl")));
  EXPECT_FALSE(update::on_update_server(services(), *update::parse_address("https://evil.example/dl")));
  EXPECT_FALSE(update::on_update_server(services(), *update::parse_address("https://updates.example.evil/dl")));
  // What stands before the @ is user information, not the host. The host is evil.example here and
  // updates.example in the next line.
  EXPECT_FALSE(update::on_update_server(services(), *update::parse_address("https://user@evil.example/dl")));
  EXPECT_TRUE(update::on_update_server(services(), *update::parse_address("https://evil.example@updates.example/dl")));
  EXPECT_FALSE(update::on_update_server(services(), *update::parse_address("http://updates.example/dl")));
}

TEST(UpdateAddress, Parts) {
  // Scheme and host come back in lower case, so later comparisons need no folding of their own.
  auto a = update::parse_address("HTTPS://Host.Example:8443/p?q#f");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "host.example");
  EXPECT_EQ(a->port, 8443);
  auto b = update::parse_address("https://[::1]:5/x");
  ASSERT_TRUE(b);
  // The brackets of an IPv6 address are not part of the host.
  EXPECT_EQ(b->host, "::1");
  auto c = update::parse_address("/relative/path");
  // A relative path parses, with an empty scheme and host. Callers must therefore check both parts
  // and not rely on the parse failing.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->scheme, "");
  EXPECT_EQ(c->host, "");
  // A port that is no number, or a bracket without its partner, gives an empty optional.
  EXPECT_FALSE(update::parse_address("https://h:x/"));
  EXPECT_FALSE(update::parse_address("https://h]/"));
}

using UpdateNotice = UpdateFixture;

TEST_F(UpdateNotice, ManualReleaseOncePerTarget) {
  Json reply = allowed_reply("4.6.0");
  // This is the manual case: a newer version that the server does not allow to be installed
  // automatically.
  reply["auto_update_allowed"] = false;
  auto notice = update::pending_notice(program(), reply);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "새 버전 v4.6.0 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.\n\n받는 곳: " +
                         server.url("/dl/setup"));
  // Giving the notice also stores its target under seen, and that is what silences the second call
  // for the same version.
  EXPECT_EQ(update::load_state(folders())["seen"], "4.6.0");
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);
  // 4.7.0 differs from the stored 4.6.0, so a notice is due again. The server's own text is
  // trimmed and added after a blank line, and the empty download is replaced by the default path
  // on the update server.
  reply["latest_version"] = "4.7.0";
  reply["notice"] = "  변경 사항이 많습니다. ";
  reply["download"] = "";
  EXPECT_EQ(update::pending_notice(program(), reply),
            "새 버전 v4.7.0 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.\n\n받는 곳: " +
                server.base() + "/dl/vellomi_setup.exe\n\n변경 사항이 많습니다.");
}

TEST_F(UpdateNotice, PackageNoticeOncePerNewerTarget) {
  // Needs just the folders and the reply, uses the same seen key as pending_notice, and names no
  // download address.
  Json reply = allowed_reply("4.6.0");
  reply["notice"] = " 보안 수정이 들어 있습니다. ";
  EXPECT_EQ(update::package_notice(folders(), reply),
            "새 버전 v4.6.0 이(가) 나왔습니다.\n패키지 관리자로 업데이트해 주세요.\n\n보안 수정이 들어 있습니다.");
  EXPECT_EQ(update::load_state(folders())["seen"], "4.6.0");
  EXPECT_EQ(update::package_notice(folders(), reply), std::nullopt);  // once
  reply["latest_version"] = "4.5.2";
  EXPECT_EQ(update::package_notice(folders(), reply), std::nullopt);  // not newer
  reply["latest_version"] = "4.7.0";
  reply["update_available"] = false;
  EXPECT_EQ(update::package_notice(folders(), reply), std::nullopt);  // the server says no
  reply["update_available"] = true;
  EXPECT_EQ(update::package_notice(folders(), Json::object()), std::nullopt);
  // The notice for 4.7.0 still arrives, so the two calls before it, which gave none, did not mark
  // that version as seen.
  EXPECT_EQ(update::package_notice(folders(), reply), "새 버전 v4.7.0 이(가) 나왔습니다.\n패키지 관리자로 업데이트해 주세요.\n\n보안 수정이 들어 있습니다.");
}

TEST_F(UpdateNotice, NoneWhenNotDue) {
  // A release that may install itself needs no notice while no attempt record is dead.
  Json reply = allowed_reply("4.6.0");
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);  // neither case
  reply["auto_update_allowed"] = false;
  reply["latest_version"] = "4.5.2";
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);  // not newer
  reply["latest_version"] = "";
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);
  reply["latest_version"] = "4.6.0";
  reply["update_available"] = false;
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);
  update::save_state(folders(), {{"target", "4.9.0"}, {"dead", true}});
  EXPECT_EQ(update::pending_notice(program(), reply), std::nullopt);  // dead for another target
  // The record saved above has no seen key, and a call that gives no notice must not add one, or a
  // later notice that is due would be lost.
  EXPECT_FALSE(update::load_state(folders()).contains("seen"));
}

TEST_F(UpdateNotice, ManualUrl) {
  // Spaces around the address are trimmed; without a download key the default path on the update
  // server is used.
  EXPECT_EQ(update::manual_url(services(), {{"download", " https://x.example/a.exe "}}), "https://x.example/a.exe");
  EXPECT_EQ(update::manual_url(services(), Json::object()), server.base() + "/dl/vellomi_setup.exe");
}

// Two attempts at one target that left the version below it, across starts:
// cooldown, the second try, then dead with one notice and no more queries.
TEST_F(UpdateNotice, AttemptRecordAcrossStarts) {
  Json reply = allowed_reply("4.6.0");
  server.on("/check", [&](Request const&) { return Response::json(reply.dump()); });
  // Plays one program start in the order the functions need: tidy the record, test local reasons,
  // query, test the reply, then either give a notice or note the attempt. The result says how far
  // the start got.
  auto start = [&]() -> std::string {
    update::clear_state_if_done(folders());
    if (auto r = update::local_block_reason(program(), true, installed())) return "local: " + *r;
    Json got = update::check(program());
    if (auto r = update::server_block_reason(program(), got)) {
      auto notice = update::pending_notice(program(), got);
      return "server: " + *r + (notice ? " + notice" : "");
    }
    // Stores the target, the time and a raised count. The version never rises in this test, so
    // each later start finds this record again.
    update::note_attempt(folders(), got["latest_version"]);
    return "attempt";
  };
  EXPECT_EQ(start(), "attempt");
  EXPECT_EQ(start(), "server: 직전 시도 후 쿨다운 중");
  Json state = update::load_state(folders());
  // Moving the stored time back by 21600 seconds stands for waiting; at exactly six hours the
  // cooldown is already over.
  state["ts"] = state["ts"].get<double>() - 21600;  // six hours later
  update::save_state(folders(), state);
  EXPECT_EQ(start(), "attempt");
  EXPECT_EQ(update::load_state(folders())["tries"], 2);
  state = update::load_state(folders());
  state["ts"] = state["ts"].get<double>() - 21600;
  update::save_state(folders(), state);
  // One start does both steps: server_block_reason turns the record dead, and pending_notice reads
  // that record straight after and gives the notice.
  EXPECT_EQ(start(), "server: 같은 버전 2회 실패 — 자동 해제 + notice");
  EXPECT_EQ(update::load_state(folders())["seen"], "4.6.0");
  int asked = server.requests();
  // One query for each start so far: attempt, cooldown, attempt, dead. From here the dead mark is
  // found locally, before check, so the count stays at 4.
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(start(), "local: 이 버전은 이미 실패로 확정됨(수동 설치 필요)");
  EXPECT_EQ(start(), "local: 이 버전은 이미 실패로 확정됨(수동 설치 필요)");
  EXPECT_EQ(server.requests(), asked);
}

TEST_F(UpdateNotice, DeadNoticeText) {
  // The reply allows automatic installation, so the notice must come from the saved record alone.
  // The first call uses it up.
  update::save_state(folders(), {{"target", "4.6.0"}, {"tries", 2}, {"dead", true}, {"notify", true}});
  EXPECT_EQ(update::pending_notice(program(), allowed_reply("4.6.0")),
            "새 버전 v4.6.0 을(를) 두 번 받지 못해 자동 설치를 껐습니다.\n직접 받아 설치해 주세요.\n\n받는 곳: " +
                server.url("/dl/setup"));
  EXPECT_EQ(update::pending_notice(program(), allowed_reply("4.6.0")), std::nullopt);
}

}  // namespace
}  // namespace vellomi::testing
