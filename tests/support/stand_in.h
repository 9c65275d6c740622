#pragma once
// A video as a video site's page would describe it, for the real yt-dlp to
// load with --load-info-json: its tags, chapters, thumbnail, own subtitles
// and automatic captions, all pointing at a local server. It stands in for
// YouTube's extractor, which needs the network; the generic extractor that
// reads a local page gives neither chapters nor automatic captions.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/media.h"

namespace vellomi::testing {

struct StandInVideo {
  std::string id = "standin0001";
  std::string title = "챕터 있는 영상";
  std::string uploader = "테스트 채널";
  std::string upload_date = "20240102";
  std::string description = "설명 첫 줄\n둘째 줄";
  double duration = 0;
  std::vector<Chapter> chapters;
  std::string media_url;      // an MP4 with picture and sound
  std::string audio_url;      // an M4A with AAC sound only; "" for none
  std::string thumbnail_url;  // a JPEG; "" for none
  // language tag → address of a WebVTT file
  std::map<std::string, std::string> subtitles;
  std::map<std::string, std::string> automatic_captions;

  // The address the document names as the video's page.
  std::string webpage_url() const { return "https://www.youtube.com/watch?v=" + id; }
};

// The info document yt-dlp writes with --write-info-json, as much of it as
// the download needs.
Json stand_in_info(StandInVideo const& video);

// A script named yt-dlp in dir that runs the real one, with the stand-in's
// page address replaced by --load-info-json of its document (every other
// argument as given). Returns the script's path.
std::filesystem::path stand_in_ytdlp(std::filesystem::path const& dir, StandInVideo const& video,
                                     std::filesystem::path const& info_file);

// An MP4 as the real yt-dlp leaves it when asked to embed the metadata, the
// chapters and the thumbnail (--embed-metadata --embed-chapters
// --embed-thumbnail), from media made here and served on 127.0.0.1.
void make_tagged_mp4(std::filesystem::path const& out, StandInVideo video, Mp4Options const& media = {});

}  // namespace vellomi::testing
