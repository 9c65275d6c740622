#pragma once
// Locating yt-dlp, ffmpeg and ffprobe. Nothing is cached: a copy placed in
// USER_BIN by an engine update takes over at the very next call.
#include <filesystem>
#include <optional>
#include <string>

namespace vellomi::tools {

// File names of the tools on this platform.
inline constexpr char YTDLP_NAME[] = "yt-dlp";
inline constexpr char FFMPEG_NAME[] = "ffmpeg";
inline constexpr char FFPROBE_NAME[] = "ffprobe";

// First regular file of that name in USER_BIN, RES_DIR/bin, APP_DIR/bin,
// APP_DIR; else the executable found on PATH; else nullopt.
std::optional<std::filesystem::path> find_tool(std::string const& name);

std::optional<std::filesystem::path> ytdlp_path();
std::optional<std::filesystem::path> ffmpeg_path();
std::optional<std::filesystem::path> ffprobe_path();

}  // namespace vellomi::tools
