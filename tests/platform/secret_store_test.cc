#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

constexpr char SECRET[] = "AIzaSy-키-secret-0123456789";

class NoBus : public ::testing::Test {
 protected:
  NoBus() { sb_.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }
  fs::path key_file() const { return sb_.root() / "data" / ".secret-key"; }
  Sandbox sb_;
};

TEST_F(NoBus, SealedWithAPrivateKeyFile) {
  std::string a = protect_secret(SECRET, key_file());
  std::string b = protect_secret(SECRET, key_file());
  EXPECT_EQ(a.rfind(SEALED_PREFIX, 0), 0u) << a;
  EXPECT_EQ(a.find("AIza"), std::string::npos);
  EXPECT_NE(a, b);  // a fresh nonce every time
  EXPECT_TRUE(is_protected_secret(a));
  EXPECT_EQ(unprotect_secret(a, key_file()), SECRET);
  EXPECT_EQ(unprotect_secret(b, key_file()), SECRET);
  EXPECT_EQ(unprotect_secret(protect_secret("", key_file()), key_file()), "");

  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(testing::read_file(key_file()).find(SECRET), std::string::npos);
}

TEST_F(NoBus, UnreadableFormsGiveNothing) {
  std::string sealed = protect_secret(SECRET, key_file());
  std::string tampered = sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  fs::path other_key = sb_.root() / "other" / ".secret-key";
  protect_secret("x", other_key);
  for (std::string const& stored :
       {tampered, std::string(SEALED_PREFIX), std::string(SEALED_PREFIX) + "!!!!",
        std::string(SEALED_PREFIX) + "QUJD", std::string("plain-key"), std::string("")}) {
    EXPECT_EQ(unprotect_secret(stored, key_file()), std::nullopt) << stored;
  }
  EXPECT_EQ(unprotect_secret(sealed, other_key), std::nullopt);
  EXPECT_EQ(unprotect_secret(sealed, sb_.root() / "no-key-here"), std::nullopt);
  EXPECT_FALSE(fs::exists(sb_.root() / "no-key-here"));
  // Without the service, a reference cannot be followed.
  EXPECT_EQ(unprotect_secret(std::string(SECRET_SERVICE_PREFIX) + "0000", key_file()), std::nullopt);
}

TEST_F(NoBus, KeyFileOthersCanReadIsRefused) {
  std::string sealed = protect_secret(SECRET, key_file());
  for (mode_t mode : {0640, 0604, 0620, 0602, 0660}) {
    ASSERT_EQ(::chmod(key_file().c_str(), mode), 0);
    EXPECT_THROW(protect_secret(SECRET, key_file()), OSError) << std::oct << mode;
    EXPECT_EQ(unprotect_secret(sealed, key_file()), std::nullopt) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  EXPECT_EQ(unprotect_secret(sealed, key_file()), SECRET);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(unprotect_secret(sealed, key_file()), std::nullopt);
    EXPECT_THROW(protect_secret(SECRET, key_file()), OSError);
  }
}

TEST_F(NoBus, DamagedOrLinkedKeyFileIsRefused) {
  std::string sealed = protect_secret(SECRET, key_file());
  fs::path real = sb_.root() / "real-key";
  fs::copy_file(key_file(), real);
  fs::remove(key_file());
  fs::create_symlink(real, key_file());
  EXPECT_EQ(unprotect_secret(sealed, key_file()), std::nullopt);
  EXPECT_THROW(protect_secret(SECRET, key_file()), OSError);
  fs::remove(key_file());
  testing::write_file(key_file(), "short");
  ::chmod(key_file().c_str(), 0600);
  EXPECT_THROW(protect_secret(SECRET, key_file()), OSError);
}

TEST_F(NoBus, DeadBusFallsBackQuickly) {
  // A bus address where nothing listens: the store must not wait for it.
  sb_.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sb_.root() / "no-bus").string());
  std::string stored = protect_secret(SECRET, key_file());
  EXPECT_EQ(stored.rfind(SEALED_PREFIX, 0), 0u);
  EXPECT_EQ(unprotect_secret(stored, key_file()), SECRET);
}

TEST_F(NoBus, SilentBusDoesNotHang) {
  // A bus that takes connections and never answers: the store gives up on it
  // after its short wait and seals the key instead.
  fs::path socket_path = sb_.root() / "silent-bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  sb_.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());

  std::string stored = protect_secret(SECRET, key_file());
  EXPECT_EQ(stored.rfind(SEALED_PREFIX, 0), 0u);
  EXPECT_EQ(unprotect_secret(stored, key_file()), SECRET);
  EXPECT_EQ(unprotect_secret(std::string(SECRET_SERVICE_PREFIX) + "0000", key_file()), std::nullopt);
  ::close(listener);
}

// Runs only inside tests/platform/with_keyring.sh (ctest: platform_keyring),
// which starts a private session bus and an unlocked keyring daemon.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELLOMI_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring wrapper";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  }
};

// What the keyring holds under an entry id, asked through the keyring's own client.
std::optional<std::string> keyring_lookup(std::string const& id) {
  SpawnOptions o;
  o.argv = {"secret-tool", "lookup", "id", id};
  o.stdin_null = true;
  auto child = ChildProcess::spawn(o);
  auto got = child.communicate(30);
  if (child.wait() != 0) return std::nullopt;
  return got.out;
}

TEST_F(SecretService, KeyGoesToTheKeyringAndTheFileHoldsAReference) {
  Sandbox sb;  // the fallback key file would land here; it must not appear
  fs::path key_file = sb.root() / ".secret-key";
  std::string stored = protect_secret(SECRET, key_file);
  ASSERT_EQ(stored.rfind(SECRET_SERVICE_PREFIX, 0), 0u) << stored;
  EXPECT_EQ(stored.find("AIza"), std::string::npos);
  EXPECT_FALSE(fs::exists(key_file));
  std::string id = stored.substr(std::string(SECRET_SERVICE_PREFIX).size());
  EXPECT_EQ(keyring_lookup(id), SECRET);
  EXPECT_EQ(unprotect_secret(stored, key_file), SECRET);

  forget_secret(stored);
  EXPECT_EQ(keyring_lookup(id), std::nullopt);
  EXPECT_EQ(unprotect_secret(stored, key_file), std::nullopt);
}

}  // namespace
}  // namespace vellomi::platform
