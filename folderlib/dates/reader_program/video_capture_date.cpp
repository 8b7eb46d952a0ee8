#include "folderlib/dates/reader_program/video_capture_date.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"
#include "folderlib/dates/parsers/placeholder_time.h"
#include "system/file_io.h"
#include "system/unique_fd.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace kel::folderlib::reader_program {
namespace {

using namespace std::chrono;

// The demuxers of the video kinds the library holds. Anything else (playlists, concat lists,
// image sequences) is refused, so a file can never make the reader open other files or URLs.
constexpr const char* kContainerFormats = "mov,matroska,avi,mpegts,mpeg,asf";

// The clock of the container libavformat opened, for its placeholder times; nullopt for those
// without one of their own (MPEG).
std::optional<parsers::ContainerClock> clockOf(const AVFormatContext& context) {
  const std::string_view name = context.iformat->name;
  if (name.find("mov") != std::string_view::npos) return parsers::ContainerClock::quickTime;
  if (name.find("matroska") != std::string_view::npos) return parsers::ContainerClock::matroska;
  if (name.find("asf") != std::string_view::npos) return parsers::ContainerClock::asf;
  if (name == "avi") return parsers::ContainerClock::riff;
  return std::nullopt;
}

std::optional<parsers::CaptureTime> captureTimeOfText(
    const char* text, std::optional<parsers::ContainerClock> clock) {
  if (text == nullptr) return std::nullopt;
  const auto wall = parsers::parseDateText(text);
  if (!wall || !wall->hasTime) return std::nullopt;
  const auto time = parsers::captureTimeOf(*wall);
  // Containers write zero for "unset", which shows as the start of their epoch, in UTC or, with
  // no zone, on the wall clock.
  constexpr auto kQuickTimeEpoch = sys_days{year{1904} / January / 1}.time_since_epoch();
  constexpr auto kUnixEpoch = sys_days{year{1970} / January / 1}.time_since_epoch();
  if (time.value() == kQuickTimeEpoch || time.value() == kUnixEpoch) return std::nullopt;
  // The same rule as the tool's own container readers, so a file on a share, which only this
  // program reads, gets the date it gets on a local disk.
  if (clock && parsers::isPlaceholderTime(*clock, time.value())) return std::nullopt;
  return time;
}

// The demuxer for files that start with an ISO base media "ftyp" box (MP4, MOV, 3GP), which
// probing would choose too; naming it spares trying every demuxer libavformat has on the file's
// first bytes. nullptr for anything else, which is then probed.
const AVInputFormat* formatFromSignature(const std::filesystem::path& file) {
  const system::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return nullptr;
  char head[8];
  const ssize_t got = system::preadFull(fd.get(), head, sizeof head, 0);
  if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head + 4, "ftyp", 4) != 0) {
    return nullptr;
  }
  return av_find_input_format("mov");
}

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

}  // namespace

std::optional<parsers::CaptureTime> readVideoCaptureDate(const std::filesystem::path& file) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  try {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kContainerFormats, 0);
    AVFormatContext* raw = nullptr;
    // The "file:" prefix keeps a name with a colon from being taken for a protocol.
    const std::string url = "file:" + file.string();
    const int status = avformat_open_input(&raw, url.c_str(), formatFromSignature(file), &options);
    av_dict_free(&options);
    if (status < 0) return std::nullopt;
    const std::unique_ptr<AVFormatContext, FormatContextCloser> context(raw);

    const auto* apple = av_dict_get(context->metadata, "com.apple.quicktime.creationdate", nullptr,
                                    AV_DICT_MATCH_CASE);
    if (apple != nullptr) {
      if (auto time = captureTimeOfText(apple->value, clockOf(*context))) return time;
    }
    // creation_time is UTC, written with a "Z"; AVI's IDIT comes through as a bare wall time,
    // which cameras write in local time.
    const auto* created =
        av_dict_get(context->metadata, "creation_time", nullptr, AV_DICT_MATCH_CASE);
    if (created != nullptr) return captureTimeOfText(created->value, clockOf(*context));
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kel::folderlib::reader_program
