/*
 * Downloads installers from a local server and checks that a file reaches its destination after
 * passing each test in turn: address and hash format before any request, then redirects, time
 * limit, size, executable mark, hash and signature. Failures arrive as exceptions, which fail_text
 * turns into their text so that a test can tell which step refused. The failure tests also look
 * for leftovers, at the destination and under the ".part" name beside it.
 */
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/errors.h"
#include "platform/detached.h"
#include "platform/self_update.h"
#include "update/download.h"
#include "update/handoff.h"
#include "update/state.h"
#include "support/held_reply.h"
#include "support/digest.h"
#include "update_fixture.h"

namespace vellomi::testing {
namespace {

namespace fs = std::filesystem;

// An installer body this system would run: a script mark and padding.
std::string installer_bytes(std::size_t size) {
  std::string head = "#!/bin/sh\n";
  // The mark takes 10 bytes and the final newline 1, so a size of 2,000,000 gets 1,999,989 padding
  // characters. The size must be at least 11, since the unsigned subtraction would wrap below
  // that.
  std::string body = head + std::string(size - head.size() - 1, '#') + "\n";
  return body;
}

// Each test starts with /dl/setup serving 2,000,000 bytes that match good_sha, so it has to change
// just the one thing it is about.
class UpdateDownload : public UpdateFixture {
 protected:
  UpdateDownload() {
    dest = sandbox.tmp() / "installer.run";
    serve("/dl/setup", installer_bytes(2'000'000));
  }

  void serve(std::string const& path, std::string bytes) {
    // The handler outlives this call and may answer several requests, so it holds the bytes
    // through a shared pointer and copies them into each reply.
    auto shared = std::make_shared<std::string>(std::move(bytes));
    server.on(path, [shared](Request const&) {
      Response r;
      r.headers.push_back({"Content-Type", "application/octet-stream"});
      r.body = *shared;
      return r;
    });
  }

  // The location is sent as given, so a test can use a relative path or a full address.
  void redirect(std::string const& path, std::string const& location, int status = 302) {
    server.on(path, [location, status](Request const&) {
      Response r = Response::text("moved", status);
      r.headers.push_back({"Location", location});
      return r;
    });
  }

  // The Korean text of the failure, or "" when it went through.
  std::string fail_text(std::string const& url, std::string const& sha,
                        std::optional<std::chrono::system_clock::time_point> deadline = std::nullopt,
                        update::DownloadProgress progress = {}) {
    try {
      // The destination is the same for all calls, which lets a test look there after a failure.
      update::download(services(), url, dest, progress, sha, deadline);
      return "";
    } catch (std::exception const& e) {
      return e.what();
    }
  }

  // The suffix is added to the whole name, giving installer.run.part; the extension is not
  // replaced.
  bool no_part() const { return !fs::exists(dest.string() + ".part"); }

  fs::path dest;
  std::string const good_sha = sha256_hex(installer_bytes(2'000'000));
};

TEST_F(UpdateDownload, VerifiedInstallerArrives) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  update::download(
      services(), server.url("/dl/setup"), dest, [&](auto got, auto total) { seen.emplace_back(got, total); },
      good_sha, std::chrono::system_clock::now() + std::chrono::minutes(10));
  EXPECT_EQ(read_file(dest), installer_bytes(2'000'000));
  EXPECT_TRUE(no_part());
  ASSERT_FALSE(seen.empty());
  // The last call reports the full size as both values, so a progress display ends at its total.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{2'000'000}, std::uint64_t{2'000'000}));
  // Whole chunks, the last one the rest.
  EXPECT_EQ(seen.size(), (2'000'000 + 131071) / 131072);
  // 2,000,000 bytes in chunks of 131072 make 15 whole chunks, 1,966,080 bytes, and a last one of
  // 33,920: 16 calls. All but the last must report a whole multiple.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].first, (i + 1) * 131072);
}

TEST_F(UpdateDownload, SendsTheAgent) {
  std::string agent;
  server.on("/dl/agent", [&](Request const& r) {
    agent = r.header("user-agent");
    Response res;
    res.body = installer_bytes(2'000'000);
    return res;
  });
  EXPECT_EQ(fail_text(server.url("/dl/agent"), good_sha), "");
  // The agent is written out in full, so a change of that text has to be made here too.
  EXPECT_EQ(agent, "vellomi/4.5.2");
}

TEST_F(UpdateDownload, UpperCaseHashIsAccepted) {
  std::string upper;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char c : good_sha) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hash is trimmed and compared without regard to case, as in the check of the server's
  // reply.
  EXPECT_EQ(fail_text(server.url("/dl/setup"), " " + upper + " "), "");
}

TEST_F(UpdateDownload, RefusedBeforeAnyRequest) {
  struct Case {
    std::string url;
    std::string sha;
    std::string text;
  };
  std::string port = std::to_string(server.port());
  // Dropping one digit leaves 63, too short; adding "z" restores the length but is no hexadecimal
  // digit. "localhost" may lead to the same machine, yet it is not the host named in the settings.
  Case const cases[] = {
      {server.url("/dl/setup"), "", "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
      {server.url("/dl/setup"), good_sha.substr(1), "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
      {server.url("/dl/setup"), good_sha.substr(1) + "z", "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
      {"http://127.0.0.1:" + port + "/dl/setup", good_sha, "허용되지 않은 다운로드 주소입니다."},
      {"https://localhost:" + port + "/dl/setup", good_sha, "허용되지 않은 다운로드 주소입니다."},
      {"https://[::1/dl", good_sha, "허용되지 않은 다운로드 주소입니다."},
  };
  for (auto const& c : cases) EXPECT_EQ(fail_text(c.url, c.sha), c.text) << c.url << " " << c.sha;
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, RedirectOnTheServerIsFollowed) {
  redirect("/dl/moved", "/dl/setup");
  redirect("/dl/moved-full", server.url("/dl/moved"), 301);
  EXPECT_EQ(fail_text(server.url("/dl/moved-full"), good_sha), "");
  // Three requests: the full address with status 301, the relative one with 302, then the
  // installer itself.
  EXPECT_EQ(server.requests(), 3);
}

TEST_F(UpdateDownload, RedirectsAwayAreRefused) {
  std::string port = std::to_string(server.port());
  redirect("/dl/other-host", "https://localhost:" + port + "/dl/setup");
  redirect("/dl/plain", "http://127.0.0.1:" + port + "/dl/setup");
  redirect("/dl/other-port", "https://127.0.0.1:1/dl/setup");
  EXPECT_EQ(fail_text(server.url("/dl/other-host"), good_sha), "허용되지 않은 이동: localhost");
  EXPECT_EQ(fail_text(server.url("/dl/plain"), good_sha), "허용되지 않은 이동: 127.0.0.1");
  EXPECT_EQ(fail_text(server.url("/dl/other-port"), good_sha), "허용되지 않은 이동: 127.0.0.1");
  EXPECT_EQ(server.requests(), 3);  // none of the targets was asked
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, EndlessRedirectsStop) {
  // The address redirects to itself and passes the server check each time, so a limit on the
  // number of redirects has to end it.
  redirect("/dl/loop", "/dl/loop");
  EXPECT_EQ(fail_text(server.url("/dl/loop"), good_sha), "이동이 너무 많아 내려받기를 중단했습니다.");
  EXPECT_TRUE(no_part());
}

TEST_F(UpdateDownload, TooSmallIsRefused) {
  // The hash fits these bytes, so the size alone refuses them. 1,000,000 bytes is the smallest
  // size that is accepted, as the second half shows.
  serve("/dl/small", installer_bytes(999'999));
  EXPECT_EQ(fail_text(server.url("/dl/small"), sha256_hex(installer_bytes(999'999))),
            "올바른 설치파일을 받지 못했습니다.");
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
  serve("/dl/exact", installer_bytes(1'000'000));
  EXPECT_EQ(fail_text(server.url("/dl/exact"), sha256_hex(installer_bytes(1'000'000))), "");
}

TEST_F(UpdateDownload, NoMarkIsRefusedBeforeTheHash) {
  std::string plain(2'000'000, 'x');
  serve("/dl/plain", plain);
  // Even with a wrong hash, the missing mark is what is reported.
  EXPECT_EQ(fail_text(server.url("/dl/plain"), std::string(64, '0')), "올바른 설치파일을 받지 못했습니다.");
  // With the right hash the answer is the same: a matching hash does not make up for the missing
  // mark.
  EXPECT_EQ(fail_text(server.url("/dl/plain"), sha256_hex(plain)), "올바른 설치파일을 받지 못했습니다.");
  EXPECT_TRUE(no_part());
}

TEST_F(UpdateDownload, ExecutableMarks) {
  // The literal is split because E is a hexadecimal digit, and "\x7fE" would be read as one longer
  // escape.
  EXPECT_TRUE(platform::has_executable_mark("\x7f" "ELF\x02"));
  EXPECT_TRUE(platform::has_executable_mark("#!/bin/sh"));
  // The Windows mark is refused here, since the check asks what this system can run. A lone "#" is
  // too short to be a script mark.
  EXPECT_FALSE(platform::has_executable_mark("MZ\x90"));
  EXPECT_FALSE(platform::has_executable_mark("#"));
  EXPECT_FALSE(platform::has_executable_mark(""));
}

TEST_F(UpdateDownload, HashMismatch) {
  // The hash is well formed, so it passes the test before the request and fails once the content
  // has arrived.
  EXPECT_EQ(fail_text(server.url("/dl/setup"), std::string(64, 'a')),
            "무결성 검증 실패(해시 불일치) — 실행하지 않았습니다.");
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, PassedDeadlineFailsAtOnce) {
  // The limit is the current moment, which has gone by when the download compares it.
  EXPECT_EQ(fail_text(server.url("/dl/setup"), good_sha, std::chrono::system_clock::now()),
            "내려받기가 너무 오래 걸려 중단했습니다.");
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, DeadlineBetweenChunks) {
  // The first chunk's callback waits until the deadline has passed; the
  // check before the next chunk then ends the download.
  auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(1);
  int calls = 0;
  std::string text = fail_text(server.url("/dl/setup"), good_sha, deadline, [&](std::uint64_t, std::uint64_t) {
    ++calls;
    while (std::chrono::system_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_EQ(text, "내려받기가 너무 오래 걸려 중단했습니다.");
  // At most one, not exactly one: on a slow machine the second may pass before the first chunk
  // arrives, and then the callback never runs.
  EXPECT_LE(calls, 1);
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, ProgressFailureStops) {
  int calls = 0;
  std::string text = fail_text(server.url("/dl/setup"), good_sha, std::nullopt, [&](std::uint64_t, std::uint64_t) {
    // An exception from the callback ends the download and reaches the caller with its own text.
    // The count staying at 3 shows that no further chunk was reported.
    if (++calls == 3) throw update::UpdateError("사용자 취소");
  });
  EXPECT_EQ(text, "사용자 취소");
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(UpdateDownload, UnannouncedLength) {
  server.on("/dl/nolength", [](Request const&) {
    Response r;
    r.headers.push_back({"Content-Length", ""});
    r.body = installer_bytes(2'000'000);
    return r;
  });
  // The total starts at 99 so that the 0 expected below must have come from a callback. A total of
  // 0 tells it that the length is unknown.
  std::uint64_t last_total = 99, last_got = 0;
  EXPECT_EQ(fail_text(server.url("/dl/nolength"), good_sha, std::nullopt,
                      [&](std::uint64_t got, std::uint64_t total) {
                        last_got = got;
                        last_total = total;
                      }),
            "");
  EXPECT_EQ(last_total, 0u);
  EXPECT_EQ(last_got, 2'000'000u);
}

TEST_F(UpdateDownload, HttpErrorsKeepTheirOwnText) {
  server.on("/dl/gone", [](Request const&) { return Response::text("gone", 404); });
  // The status error passes through unchanged and is not turned into the text for a bad installer.
  EXPECT_EQ(fail_text(server.url("/dl/gone"), good_sha), "HTTP Error 404");
  EXPECT_TRUE(no_part());
}

TEST_F(UpdateDownload, ReplacesAnOldFile) {
  write_file(dest, "old");
  EXPECT_EQ(fail_text(server.url("/dl/setup"), good_sha), "");
  EXPECT_EQ(fs::file_size(dest), 2'000'000u);
}

TEST_F(UpdateDownload, WithoutPublisherNoSignatureCheck) {
  // No file exists at the destination in this test, so without a publisher to expect the answer
  // comes from the settings alone.
  auto verdict = update::verify_signature(services(), dest);
  EXPECT_TRUE(verdict.accepted);
  EXPECT_EQ(verdict.reason, "서명 검증 안 함(인증서 미도입)");
}

TEST_F(UpdateDownload, PublisherHereFailsClosed) {
  set_services({{"expect_publisher", "Vellomi"}});
  // There is no command here that could check a signature. Once a publisher is expected, that
  // counts as a failed check, even though the hash is right.
  EXPECT_FALSE(platform::signature_command(dest));
  EXPECT_EQ(fail_text(server.url("/dl/setup"), good_sha),
            "설치파일 서명 확인 실패 — 실행하지 않았습니다(이 시스템에서는 서명을 확인할 수 없음).");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(no_part());
}

TEST_F(UpdateDownload, FileNames) {
  std::string pid = std::to_string(platform::current_process_id());
  // Dots in the version become underscores and an empty version becomes x. The process id keeps
  // two running instances from using the same file.
  EXPECT_EQ(update::setup_dest("4.6.0"), sandbox.tmp() / ("vellomi_update_4_6_0_" + pid + ".run"));
  EXPECT_EQ(update::setup_dest(""), sandbox.tmp() / ("vellomi_update_x_" + pid + ".run"));
  EXPECT_EQ(update::helper_path("4.6.0"), sandbox.tmp() / ("vellomi_helper_4_6_0_" + pid + ".sh"));
  EXPECT_EQ(update::helper_path(""), sandbox.tmp() / ("vellomi_helper_x_" + pid + ".sh"));
  EXPECT_EQ(update::tmpdir(), sandbox.tmp());
}

TEST_F(UpdateDownload, AStopEndsADownloadThatWaitsForData) {
  // The update window's skip: the transfer ends at once, not at its next chunk.
  HeldReply held;
  server.on("/dl/held", held.handler());
  std::stop_source source;
  // The download blocks, so it runs on its own thread, and the failure text comes back through the
  // future.
  auto result = std::async(std::launch::async, [&] {
    try {
      update::download(services(), server.url("/dl/held"), dest, {}, good_sha, std::nullopt, source.get_token());
      return std::string();
    } catch (std::exception const& e) {
      return std::string(e.what());
    }
  });
  // The stop must come after the request has arrived; an earlier one would test a download that
  // had not begun to wait.
  ASSERT_TRUE(held.wait_for_request());
  source.request_stop();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // No time limit was passed, and this text differs from the one for a passed deadline, so the
  // stop is what ended the transfer.
  EXPECT_EQ(result.get(), "요청이 중단됐습니다.");
  EXPECT_TRUE(no_part());
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace vellomi::testing
