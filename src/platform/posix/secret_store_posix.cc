/*
 * Turns a secret into a string fit for storing and back again. Protecting tries the desktop Secret
 * Service first and returns a prefix plus a random id; when that gives nothing, the text is
 * encrypted with AES-256-GCM under a key file, and the result carries a different prefix.
 * Unprotecting picks its route by that prefix alone, so both prefixes are part of the stored
 * format. The service calls share one mutex-guarded record of the bus that failed, which makes
 * later calls skip the service while the address stays the same.
 */
#include "platform/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <mutex>

#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/posix/desktop_libs.h"

namespace vellomi::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;
// libsecret blocks while a service starts or a prompt waits for a user who
// may not be there; past this the call counts as no Secret Service.
constexpr auto SERVICE_WAIT = std::chrono::milliseconds(5000);
// How long a cancelled request may take to report that it has stopped.
constexpr auto CANCEL_WAIT = std::chrono::milliseconds(1000);

// Searching backwards from position 0 can match only at index 0, so the rest of the text is not
// scanned.
bool starts_with(std::string const& text, char const* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// ---- Secret Service ----------------------------------------------------

SecretSchema const* schema() {
  // Static, because a request that is left behind after a timeout may outlive the call that passed
  // this pointer. The null entry ends the attribute list.
  static SecretSchema const s = {
      "app.vellomi.Secret",
      SECRET_SCHEMA_NONE,
      {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string bus_address() {
  char const* v = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return v ? std::string(v) : std::string();
}

std::mutex g_failed_guard;
// Also set when a store request comes back with an error, not only after a timeout. Guarded by
// g_failed_guard.
std::string g_failed_bus;  // the bus on which the service did not answer in time

bool service_worth_trying() {
  // Without an address GLib would try to autolaunch a bus; never do that.
  std::string bus = bus_address();
  if (bus.empty() || !desktop::secret()) return false;
  std::lock_guard lock(g_failed_guard);
  // The record starts empty and `bus` is not empty here, so the first call goes through. A changed
  // bus address gets a new try.
  return bus != g_failed_bus;
}

void mark_service_failed() {
  std::lock_guard lock(g_failed_guard);
  g_failed_bus = bus_address();
}

// One libsecret request, made with the asynchronous calls on a main context
// of the calling thread's own, so no thread is started for it and none
// outlives it.
struct ServiceCall {
  bool done = false;
  bool ok = false;
  std::optional<std::string> value;
  // Reads the result; false when the request failed.
  std::function<bool(GAsyncResult*, GError**, std::optional<std::string>&)> finish;
};

// Runs inside iterate_until, on the thread that made the request. `data` is the ServiceCall, which
// must therefore stay alive until the reply arrives or its context is no longer run.
extern "C" void on_service_reply(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ServiceCall*>(data);
  GError* error = nullptr;
  std::optional<std::string> value;
  bool ok = call->finish(result, &error, value);
  if (error) {
    // A reported error overrides whatever `finish` returned.
    ok = false;
    desktop::gio()->error_free(error);
  }
  call->done = true;
  call->ok = ok;
  call->value = std::move(value);
}

extern "C" gboolean on_service_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  // One shot: the source is removed after firing, and the later source_destroy on it does nothing.
  return G_SOURCE_REMOVE;
}

// Runs the context until the call is done or `wait` has passed.
void iterate_until(GMainContext* context, ServiceCall const& call, std::chrono::milliseconds wait) {
  bool passed = false;
  // The deadline is a source on the same context, so it wakes the blocking iteration below even
  // when no reply comes.
  GSource* deadline = desktop::gio()->timeout_source_new(static_cast<guint>(wait.count()));
  desktop::gio()->source_set_callback(deadline, on_service_deadline, &passed, nullptr);
  desktop::gio()->source_attach(deadline, context);
  while (!call.done && !passed) desktop::gio()->main_context_iteration(context, TRUE);
  // The callback holds the address of the local `passed`, so the source has to be destroyed before
  // this function returns. The unref then drops the reference from its creation.
  desktop::gio()->source_destroy(deadline);
  desktop::gio()->source_unref(deadline);
}

// Starts one request with `start(cancellable, callback, data)` and waits at
// most SERVICE_WAIT for it; a late one is cancelled and waited for a moment
// more. A request that ignores even that is left behind with its record:
// nothing runs its context again, so its reply is never delivered.
template <class Start>
std::unique_ptr<ServiceCall> run_service_call(
    Start start, std::function<bool(GAsyncResult*, GError**, std::optional<std::string>&)> finish) {
  auto call = std::make_unique<ServiceCall>();
  // Set before `start`, since the reply callback calls it.
  call->finish = std::move(finish);
  GMainContext* context = desktop::gio()->main_context_new();
  GCancellable* cancel = desktop::gio()->cancellable_new();
  // GLib delivers an asynchronous reply to the context that was the thread default when the
  // request began, so the push must come before `start` and be matched by the pop below.
  desktop::gio()->main_context_push_thread_default(context);
  start(cancel, on_service_reply, call.get());
  iterate_until(context, *call, SERVICE_WAIT);
  // At worst the caller waits 5000 ms plus 1000 ms. A request that finishes during the second wait
  // is still returned with its own result, though the bus is already marked as failed.
  if (!call->done) {
    mark_service_failed();
    desktop::gio()->cancellable_cancel(cancel);
    iterate_until(context, *call, CANCEL_WAIT);
  }
  desktop::gio()->main_context_pop_thread_default(context);
  desktop::gio()->object_unref(cancel);
  desktop::gio()->main_context_unref(context);
  if (!call->done) {
    (void)call.release();  // still referenced by the request that never answered
    return nullptr;
  }
  return call;
}

// Gives the prefixed reference to the new entry, or nullopt to make protect_secret fall back to
// the key file.
std::optional<std::string> service_store(std::string const& plain) {
  if (!service_worth_trying()) return std::nullopt;
  // A new id for each store, so storing again adds an entry and leaves earlier references pointing
  // at theirs.
  std::string id = uuid4();
  auto call = run_service_call(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        desktop::secret()->password_store(schema(), SECRET_COLLECTION_DEFAULT, "Vellomi API key", plain.c_str(), c, cb,
                              data, "id", id.c_str(), nullptr);
      },
      [](GAsyncResult* r, GError** e, std::optional<std::string>&) {
        return desktop::secret()->password_store_finish(r, e) != FALSE;
      });
  if (!call) return std::nullopt;
  if (!call->ok) {
    // An error counts against the bus just as a timeout does, so the next secret goes to the key
    // file without another attempt.
    mark_service_failed();
    return std::nullopt;
  }
  return std::string(SECRET_SERVICE_PREFIX) + id;
}

// An error here does not mark the bus as failed; only a timeout in run_service_call does.
std::optional<std::string> service_lookup(std::string const& id) {
  if (!service_worth_trying()) return std::nullopt;
  auto call = run_service_call(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        desktop::secret()->password_lookup(schema(), c, cb, data, "id", id.c_str(), nullptr);
      },
      [](GAsyncResult* r, GError** e, std::optional<std::string>& out) {
        gchar* found = desktop::secret()->password_lookup_finish(r, e);
        // Null means either an error or no entry with this id; both end as nullopt for the caller.
        if (!found) return false;
        out = std::string(found);
        // The string belongs to libsecret's allocator, so it is copied first and then released
        // through the library's own function.
        desktop::secret()->password_free(found);
        return true;
      });
  if (!call || !call->ok) return std::nullopt;
  return call->value;
}

// ---- Sealed with the key file -------------------------------------------

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string const& bytes) {
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three bytes; one or two left over are padded below. The index is added
  // to, not the size subtracted from, so an empty input cannot wrap around.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    out += B64[v >> 18 & 63];
    out += B64[v >> 12 & 63];
    out += B64[v >> 6 & 63];
    out += B64[v & 63];
  }
  // The single byte "M" (77) gives v = 0x4D0000, hence indexes 19 and 16 and the text "TQ==". Two
  // left over bytes give three characters and one "=".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out += B64[v >> 18 & 63];
    out += B64[v >> 12 & 63];
    out += i + 1 < bytes.size() ? B64[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict: no whitespace, a length divisible by four, and "=" only in the last two places of the
// last group. Empty text gives an empty string.
std::optional<std::string> base64_decode(std::string const& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // strchr would match a zero byte against the terminator of B64, so that character is ruled
      // out first.
      char const* at = c ? std::strchr(B64, c) : nullptr;
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        // Padding still shifts, which keeps the data bits in place: "TQ==" ends with v = 0x4D0000,
        // and its top byte is "M".
        v <<= 6;
        continue;
      }
      // Also rejects a data character that follows padding, as in "TQ=A".
      if (!at || pad) return std::nullopt;
      v = v << 6 | unsigned(at - B64);
    }
    out += char(v >> 16 & 255);
    if (pad < 2) out += char(v >> 8 & 255);
    if (pad < 1) out += char(v & 255);
  }
  return out;
}

// Owns one descriptor and closes it on every way out, including the throws in read_key. Copying is
// disabled so it cannot be closed twice; a negative value is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The key, or nullopt when the file is missing; throws when it exists but
// must not be trusted.
std::optional<std::string> read_key(fs::path const& key_file) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open, which ends in the
  // throw below. The checks that follow use the descriptor, so they apply to the very file that is
  // read.
  Fd fd(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw OSError("cannot open key file " + path_to_utf8(key_file) + ": " + std::strerror(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw OSError("key file is not a regular file: " + path_to_utf8(key_file));
  if (st.st_uid != ::geteuid()) throw OSError("key file belongs to another user: " + path_to_utf8(key_file));
  if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
    throw OSError("key file can be read or written by others: " + path_to_utf8(key_file));
  // One byte more than a key, so a file that is too long shows up as n = 33 instead of passing as
  // a valid prefix.
  std::string key(KEY_BYTES + 1, '\0');
  ssize_t n = ::read(fd.get(), key.data(), key.size());
  if (n != ssize_t(KEY_BYTES)) throw OSError("key file is damaged: " + path_to_utf8(key_file));
  key.resize(KEY_BYTES);
  return key;
}

// Returns the key that is in the file afterwards, which may be one that another process created
// first.
std::string make_key(fs::path const& key_file) {
  std::error_code ec;
  if (key_file.has_parent_path()) fs::create_directories(key_file.parent_path(), ec);
  std::string key(KEY_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(KEY_BYTES)) != 1)
    throw OSError("no random bytes for a key");
  // Written completely under a temporary name, then linked into place, so a
  // concurrent reader never meets a short key and exactly one key wins.
  fs::path tmp = key_file;
  tmp += "." + random_hex(8) + ".vellomi-tmp";
  write_new_file_durably(tmp, key, fs::perms::owner_read | fs::perms::owner_write);
  // link fails with EEXIST when the name is taken, where a rename would replace a key that may
  // already have sealed secrets.
  int linked = ::link(tmp.c_str(), key_file.c_str());
  // Saved before unlink, which can change errno.
  int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (err == EEXIST) {
      if (auto existing = read_key(key_file)) return *existing;
    }
    throw OSError("cannot create key file " + path_to_utf8(key_file) + ": " + std::strerror(err));
  }
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Produces the prefix and then base64 of nonce (12 bytes), ciphertext and tag (16 bytes); unseal
// cuts by these same sizes. An empty secret gives 28 bytes, or 40 base64 characters.
std::string seal(std::string const& plain, std::string const& key) {
  // Drawn anew for each call, because GCM must not use a nonce twice with the same key.
  std::string nonce(NONCE_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(NONCE_BYTES)) != 1)
    throw OSError("no random bytes for a nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<unsigned char const*>(key.data()),
                         reinterpret_cast<unsigned char const*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                        int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1)
    throw OSError("encryption failed");
  out.resize(std::size_t(len + fin));
  std::string tag(TAG_BYTES, '\0');
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(TAG_BYTES), tag.data()) != 1)
    throw OSError("encryption failed");
  return std::string(SEALED_PREFIX) + base64_encode(nonce + out + tag);
}

// Expects the text without its prefix. Malformed text, a wrong key and altered data all give
// nullopt.
std::optional<std::string> unseal(std::string const& text, std::string const& key) {
  auto raw = base64_decode(text);
  if (!raw || raw->size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
  std::string nonce = raw->substr(0, NONCE_BYTES);
  std::string tag = raw->substr(raw->size() - TAG_BYTES);
  std::string body = raw->substr(NONCE_BYTES, raw->size() - NONCE_BYTES - TAG_BYTES);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size() + 16, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The tag has to be set before the final step, which is where GCM checks it. Until that succeeds
  // the bytes in `out` are unverified, so a failure returns none of them.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<unsigned char const*>(key.data()),
                         reinterpret_cast<unsigned char const*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<unsigned char const*>(body.data()),
                        int(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(TAG_BYTES), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1)
    return std::nullopt;
  out.resize(std::size_t(len + fin));
  return out;
}

}  // namespace

// Looks at the prefix only; a true result does not mean that the secret can be recovered.
bool is_protected_secret(std::string const& stored) {
  return starts_with(stored, SECRET_SERVICE_PREFIX) || starts_with(stored, SEALED_PREFIX);
}

std::string protect_secret(std::string const& plain, fs::path const& key_file) {
  if (auto ref = service_store(plain)) return *ref;
  // Only a missing key file leads to a new key. One that fails the checks in read_key throws from
  // here and is not replaced.
  auto key = read_key(key_file);
  return seal(plain, key ? *key : make_key(key_file));
}

// Exceptions, such as those from read_key, become nullopt, so callers see one result for every
// kind of failure. Text with neither prefix gives nullopt too.
std::optional<std::string> unprotect_secret(std::string const& stored, fs::path const& key_file) {
  try {
    if (starts_with(stored, SECRET_SERVICE_PREFIX))
      return service_lookup(stored.substr(std::strlen(SECRET_SERVICE_PREFIX)));
    if (starts_with(stored, SEALED_PREFIX)) {
      auto key = read_key(key_file);
      // No key is made here, since a new one could not open text sealed with the old.
      if (!key) return std::nullopt;
      return unseal(stored.substr(std::strlen(SEALED_PREFIX)), *key);
    }
  } catch (std::exception const&) {
  }
  return std::nullopt;
}

// Sealed text has no entry in the service, so there is nothing to clear. The outcome of the
// request is not reported, but it can wait as long as the other service calls.
void forget_secret(std::string const& stored) {
  if (!starts_with(stored, SECRET_SERVICE_PREFIX) || !service_worth_trying()) return;
  std::string id = stored.substr(std::strlen(SECRET_SERVICE_PREFIX));
  run_service_call(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        desktop::secret()->password_clear(schema(), c, cb, data, "id", id.c_str(), nullptr);
      },
      [](GAsyncResult* r, GError** e, std::optional<std::string>&) {
        return desktop::secret()->password_clear_finish(r, e) != FALSE;
      });
}

}  // namespace vellomi::platform
