#pragma once
// Subtitle text: an SRT file turned into running text in paragraphs, for the
// copy button and the ".txt" file beside the subtitle.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomi::subtitles {

// A silence at least this long (seconds) between two cues starts a paragraph.
inline constexpr double PARA_GAP = 2.0;
// A paragraph at least this long (code points) closes at its next sentence end.
inline constexpr std::size_t PARA_MAX = 320;
// A paragraph may close after a line that ends with one of these.
inline constexpr std::string_view SENT_ENDS[] = {".", "!", "?", "…", "。"};

// The running text of an SRT file; empty when it cannot be read or holds no
// caption text.
std::string srt_to_text(std::filesystem::path const& path);
// The same for the file's bytes.
std::string srt_bytes_to_text(std::string_view bytes);

// Paragraph text from lines, an empty line marking a paragraph break.
std::string flow(std::vector<std::string> const& lines);

// Seconds from the captured digits of a time; the fraction is padded on the
// right to milliseconds ("5" is 0.5 s, "05" is 0.05 s).
double secs(std::string_view hours, std::string_view minutes, std::string_view seconds,
             std::string_view fraction);

// The name of the text file of a subtitle: the stem less a trailing language
// tag of any language, then ".txt", in the subtitle's folder.
std::filesystem::path sub_text_path(std::filesystem::path const& srt);

// Writes the text file of an SRT (byte order mark, the platform's line ends,
// replacing an existing regular one). Absent when there is no file, no text,
// or the write failed. With a work folder, the file is made there first (a
// new file, no link followed) and then moved into place.
std::optional<std::filesystem::path> write_sub_text(std::filesystem::path const& srt,
                                                    std::filesystem::path const& work_dir = {});

// The text file of every SRT among `files`, in their order: the files written.
std::vector<std::filesystem::path> make_text(std::vector<std::string> const& files,
                                             std::filesystem::path const& work_dir = {});

// The text the copy button takes from a job's files: the first subtitle text
// file (not the comment text), else the text of the first SRT that has any,
// else "".
std::string sub_text(std::vector<std::string> const& files);

}  // namespace vellomi::subtitles
