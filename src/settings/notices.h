#pragma once
// A notice is "{friendly}\n\n{raw}": Korean text for the screen, a blank line,
// then the raw text of the tool that caused it. Either part may be missing.
#include <mutex>
#include <string>
#include <vector>

namespace vellomi::settings {

// Friendly heads first, joined by a space; raw tails after a blank line,
// separated by blank lines. Absent parts are passed as "".
std::string join_notes(std::vector<std::string> const& parts);

// A notice cut at its first blank line: what the screen shows, and the raw
// text behind it ("" when there is none). Both trimmed.
struct NoticeParts {
  std::string head;
  std::string detail;
};
NoticeParts split_notice(std::string const& notice);
// The two parts put back together: the notice split_notice was given.
std::string notice_of(std::string const& head, std::string const& detail);

// What the program found wrong with its own files (a damaged list or
// history, found at start or mid-download, before any page is open), for the
// screen to show once: kept, in order, until the screen takes them. One per
// program; safe from any thread.
class ScreenNotices {
 public:
  void post(std::string text);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> pending_;
};

}  // namespace vellomi::settings
