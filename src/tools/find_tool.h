#pragma once
// Locating yt-dlp, ffmpeg and ffprobe. Nothing is cached: a copy placed in
// USER_BIN by an engine update takes over at the very next call.
#include <filesystem>
#include <optional>
#include <string>

#include "settings/folders.h"

namespace vellomi::tools {

// File names of the tools on this platform.
inline constexpr char YTDLP_NAME[] = "yt-dlp";
inline constexpr char FFMPEG_NAME[] = "ffmpeg";
inline constexpr char FFPROBE_NAME[] = "ffprobe";

// First regular file of that name in the folders' user_bin, res_dir/bin,
// app_dir/bin, app_dir; else the executable found on PATH; else nullopt.
std::optional<std::filesystem::path> find_tool(settings::Folders const& folders, std::string const& name);

std::optional<std::filesystem::path> ytdlp_path(settings::Folders const& folders);
std::optional<std::filesystem::path> ffmpeg_path(settings::Folders const& folders);
std::optional<std::filesystem::path> ffprobe_path(settings::Folders const& folders);

}  // namespace vellomi::tools
