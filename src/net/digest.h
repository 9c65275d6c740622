#pragma once
// SHA-256 for what the program downloads: taken piece by piece while a file
// arrives, or of a whole file afterwards.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vellomi::net {

class Sha256 {
 public:
  Sha256();  // throws RuntimeError when the library offers no SHA-256
  ~Sha256();
  Sha256(Sha256 const&) = delete;
  Sha256& operator=(Sha256 const&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hex digits of what was given so far; ends the digest.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex SHA-256 of a file. Throws OSError.
std::string sha256_file(std::filesystem::path const& path);

}  // namespace vellomi::net
