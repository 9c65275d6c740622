// A scripted stand-in for yt-dlp, ffmpeg or ffprobe, for what the real tools
// cannot do offline: refusals, odd exit codes, hangs, children of their own.
// Tests copy or link it under the tool's name into a folder.
//
// Script: the file "{program path}.script" beside the program (as invoked,
// so a link named yt-dlp reads yt-dlp.script), else the file named by the
// environment variable FAKE_TOOL_SCRIPT. No script: exit 0 silently.
// One action per line; blank lines and lines starting with "#" are skipped.
//
//   out TEXT            TEXT and "\n" to standard output
//   err TEXT            TEXT and "\n" to standard error
//   outraw HEX          raw bytes to standard output ("c7d1 0a"; spaces ignored)
//   errraw HEX          raw bytes to standard error
//   cat PATH            the file's bytes to standard output
//   writefile PATH TEXT write TEXT (no line end added) to PATH
//   appendfile PATH TEXT  append TEXT and "\n" to PATH
//   copyfile SRC DST    copy a file
//   args PATH           append the arguments, one per line, then a line "--end--"
//   include PATH        run the actions in the file (none when it is missing)
//   pidfile PATH        write this process's id and a line end to PATH
//   child               start a child that hangs (same process group) and
//                       append its id to the pidfile
//   holdpipes SECONDS   the same, but the child ends after SECONDS: a
//                       grandchild that keeps the output pipes open after
//                       this program has ended
//   lines N TEXT        N lines "TEXT 1" ... "TEXT N" to standard output
//   ignoreterm          ignore SIGTERM from here on (children inherit it)
//   sleep SECONDS       pause (fractions allowed)
//   waitfile PATH       pause until PATH exists (a test's go-ahead)
//   hang                pause forever
//   exit CODE           end with CODE (the end of the script ends with 0)
//   ifarg ARG ACTION    run ACTION only when some argument equals ARG
//   ifnotarg ARG ACTION run ACTION only when no argument equals ARG
//
// In every TEXT and PATH: {arg:N} is argument N (1 = first), {argafter:X}
// the argument after the first X, {pid} this process's id, {env:NAME} a
// variable's value, {{ and }} literal braces.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_args;
std::string g_pidfile;

// Texts and paths are UTF-8 inside; a path is opened by its UTF-8 name.
std::filesystem::path file(std::string const& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
// Windows: the same actions with its own calls. Output stays byte for byte
// (no LF to CR LF), arguments arrive as UTF-8, and "child" starts this
// program again in hang mode (FAKE_TOOL_HANG: the seconds, 0 for ever),
// inheriting the pipes as a grandchild would.
int write_some(int fd, char const* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size));
}
long process_id() { return static_cast<long>(::GetCurrentProcessId()); }
[[noreturn]] void hang() {
  for (;;) ::Sleep(INFINITE);
}
std::string utf8(wchar_t const* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
long start_hanging_child(double seconds) {
  wchar_t self[32768];
  if (!::GetModuleFileNameW(nullptr, self, 32768)) return -1;
  ::SetEnvironmentVariableW(L"FAKE_TOOL_HANG", std::to_wstring(seconds).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + std::wstring(self) + L"\" fake-child";
  BOOL ok = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableW(L"FAKE_TOOL_HANG", nullptr);
  if (!ok) return -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
}
void ignore_term() {}
#else
int write_some(int fd, char const* data, std::size_t size) {
  return static_cast<int>(::write(fd, data, size));
}
long process_id() { return static_cast<long>(::getpid()); }
[[noreturn]] void hang() {
  for (;;) ::pause();
}
long start_hanging_child(double seconds) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Keep the parent's pipes open, as a real grandchild would.
    if (seconds <= 0) hang();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::_exit(0);
  }
  return pid;
}
void ignore_term() { ::signal(SIGTERM, SIG_IGN); }
#endif

void write_all(int fd, std::string const& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    int n = write_some(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string expand(std::string const& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "{{") == 0 || text.compare(i, 2, "}}") == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (text[i] != '{') {
      out += text[i];
      continue;
    }
    auto close = text.find('}', i);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string key = text.substr(i + 1, close - i - 1);
    if (key.rfind("arg:", 0) == 0) {
      std::size_t n = std::strtoul(key.c_str() + 4, nullptr, 10);
      if (n >= 1 && n <= g_args.size()) out += g_args[n - 1];
    } else if (key.rfind("argafter:", 0) == 0) {
      std::string flag = key.substr(9);
      for (std::size_t a = 0; a + 1 < g_args.size(); ++a)
        if (g_args[a] == flag) {
          out += g_args[a + 1];
          break;
        }
    } else if (key == "pid") {
      out += std::to_string(process_id());
    } else if (key.rfind("env:", 0) == 0) {
      if (char const* v = std::getenv(key.c_str() + 4)) out += v;
    } else {
      out += text.substr(i, close - i + 1);
    }
    i = close;
  }
  return out;
}

std::string unhex(std::string const& hex) {
  std::string digits, out;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

std::string slurp(std::string const& path) {
  std::ifstream in(file(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void append_line(std::string const& path, std::string const& line) {
  std::ofstream(file(path), std::ios::binary | std::ios::app) << line << "\n";
}

// Splits "word rest" into the word and the rest.
std::pair<std::string, std::string> head(std::string const& line) {
  auto sp = line.find(' ');
  if (sp == std::string::npos) return {line, ""};
  return {line.substr(0, sp), line.substr(sp + 1)};
}

bool has_arg(std::string const& a) {
  for (auto const& g : g_args)
    if (g == a) return true;
  return false;
}

void run(std::string const& line) {
  auto [verb, rest] = head(line);
  if (verb == "ifarg" || verb == "ifnotarg") {
    auto [arg, action] = head(rest);
    if (has_arg(expand(arg)) == (verb == "ifarg")) run(action);
  } else if (verb == "out") {
    write_all(1, expand(rest) + "\n");
  } else if (verb == "err") {
    write_all(2, expand(rest) + "\n");
  } else if (verb == "outraw") {
    write_all(1, unhex(rest));
  } else if (verb == "errraw") {
    write_all(2, unhex(rest));
  } else if (verb == "cat") {
    write_all(1, slurp(expand(rest)));
  } else if (verb == "writefile") {
    auto [path, text] = head(rest);
    std::ofstream(file(expand(path)), std::ios::binary | std::ios::trunc) << expand(text);
  } else if (verb == "appendfile") {
    auto [path, text] = head(rest);
    append_line(expand(path), expand(text));
  } else if (verb == "copyfile") {
    auto [src, dst] = head(rest);
    std::ofstream(file(expand(dst)), std::ios::binary | std::ios::trunc) << slurp(expand(src));
  } else if (verb == "include") {
    std::ifstream in(file(expand(rest)), std::ios::binary);
    for (std::string inner; std::getline(in, inner);) {
      if (!inner.empty() && inner.back() == '\r') inner.pop_back();
      if (!inner.empty() && inner[0] != '#') run(inner);
    }
  } else if (verb == "args") {
    std::string path = expand(rest);
    for (auto const& a : g_args) append_line(path, a);
    append_line(path, "--end--");
  } else if (verb == "pidfile") {
    g_pidfile = expand(rest);
    std::ofstream(file(g_pidfile), std::ios::binary | std::ios::trunc) << process_id() << "\n";
  } else if (verb == "child" || verb == "holdpipes") {
    long pid = start_hanging_child(verb == "child" ? 0 : std::strtod(rest.c_str(), nullptr));
    if (pid > 0 && !g_pidfile.empty()) append_line(g_pidfile, std::to_string(pid));
  } else if (verb == "lines") {
    auto [count, text] = head(rest);
    std::string prefix = expand(text), all;
    long n = std::strtol(count.c_str(), nullptr, 10);
    for (long i = 1; i <= n; ++i) all += prefix + " " + std::to_string(i) + "\n";
    write_all(1, all);
  } else if (verb == "ignoreterm") {
    ignore_term();
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(rest.c_str(), nullptr)));
  } else if (verb == "waitfile") {
    std::string path = expand(rest);
    std::error_code ec;
    while (!std::filesystem::exists(file(path), ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else if (verb == "hang") {
    hang();
  } else if (verb == "exit") {
    std::exit(static_cast<int>(std::strtol(rest.c_str(), nullptr, 0)));
  } else {
    write_all(2, "fake tool: unknown action: " + line + "\n");
    std::exit(99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
#ifdef _WIN32
  if (char const* hold = std::getenv("FAKE_TOOL_HANG")) {
    double seconds = std::strtod(hold, nullptr);
    if (seconds <= 0) hang();
    ::Sleep(static_cast<DWORD>(seconds * 1000));
    return 0;
  }
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  int wargc = 0;
  if (wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc)) {
    self = utf8(wargv[0]);
    g_args.clear();
    for (int i = 1; i < wargc; ++i) g_args.push_back(utf8(wargv[i]));
    ::LocalFree(wargv);
  }
#endif
  std::string script_path = self + ".script";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file(script_path), ec)) {
    char const* env = std::getenv("FAKE_TOOL_SCRIPT");
    if (!env || !*env) return 0;
    script_path = env;
  }
  std::ifstream script(file(script_path), std::ios::binary);
  if (!script) {
    write_all(2, "fake tool: cannot read " + script_path + "\n");
    return 98;
  }
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    run(line);
  }
  return 0;
}
