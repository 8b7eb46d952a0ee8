#include "folderlib/dates/first_dated_file.h"

#include "system/path_join.h"

namespace kel::folderlib::dates {

namespace {

FileToDate fileToDate(const std::filesystem::path& root, const files::AssetFiles& asset,
                      const files::FileEntry& file, parsers::MediaKind kind,
                      parsers::SidecarFormat sidecar = parsers::SidecarFormat::none) {
  std::string relativePath = files::relativePathOf(asset, file);
  std::string path = system::joinPath(root.native(), relativePath);
  return FileToDate{std::move(path), std::move(relativePath), kind, sidecar, file.info};
}

// True once the source has answered for the file, if only that it could not read it.
bool asked(const parsers::DateAnswer<parsers::CaptureTime>& answer) {
  return answer.whyUnknown() != parsers::UnknownDate::notRead;
}

// A date that gives an instant in the years listings show.
bool isDate(const parsers::DateAnswer<parsers::CaptureTime>& answer, parsers::LocalTimeZone& zone) {
  return answer.hasDate() && zone.toInstant(answer.date());
}

}  // namespace

void addDateRequest(DateRequests& requests, const std::filesystem::path& root,
                    const files::AssetFiles& asset) {
  requests.firstFile.push_back(requests.files.size());
  for (const auto& photo : asset.photos) {
    requests.files.push_back(fileToDate(root, asset, photo, parsers::MediaKind::photo));
  }
  for (const auto& video : asset.videos) {
    requests.files.push_back(fileToDate(root, asset, video, parsers::MediaKind::video));
  }
  // Dates kept beside the media: XMP sidecars, then Takeout ones, each in name order.
  const parsers::MediaKind kind =
      asset.photos.empty() ? parsers::MediaKind::video : parsers::MediaKind::photo;
  for (const parsers::SidecarFormat format :
       {parsers::SidecarFormat::xmp, parsers::SidecarFormat::takeout}) {
    for (const auto& sidecar : asset.sidecars) {
      if (sidecars::sidecarFormatOf(sidecar.name) == format) {
        requests.files.push_back(fileToDate(root, asset, sidecar, kind, format));
      }
    }
  }
}

std::vector<std::optional<parsers::CaptureTime>> firstDatedFiles(FileDateSource& source,
                                                                 const DateRequests& assets,
                                                                 parsers::LocalTimeZone& zone) {
  const std::vector<FileToDate>& files = assets.files;
  const std::size_t count = assets.firstFile.size();
  auto endOf = [&](std::size_t asset) {
    return asset + 1 < count ? assets.firstFile[asset + 1] : files.size();
  };
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> answers = source.known(files);
  answers.resize(files.size(),
                 parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::notRead));

  std::vector<std::optional<parsers::CaptureTime>> dates(count);
  // The next file to try of each asset still without a date.
  std::vector<std::size_t> next = assets.firstFile;
  std::vector<std::size_t> pending(count);
  for (std::size_t i = 0; i < count; ++i) pending[i] = i;
  while (!pending.empty()) {
    std::vector<std::size_t> waiting;  // assets whose next file must be read
    std::vector<FileToDate> toRead;
    for (const std::size_t asset : pending) {
      std::size_t& file = next[asset];
      const std::size_t end = endOf(asset);
      while (file < end && asked(answers[file]) && !isDate(answers[file], zone)) ++file;
      if (file == end) continue;
      if (asked(answers[file])) {
        dates[asset] = answers[file].date();
      } else {
        waiting.push_back(asset);
        toRead.push_back(files[file]);
      }
    }
    if (toRead.empty()) break;
    auto read = source.read(toRead);
    read.resize(toRead.size(),
                parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::noReader));
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      // A source that answers notRead to a read would be asked again and again.
      answers[next[waiting[k]]] =
          asked(read[k])
              ? read[k]
              : parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::noReader);
    }
    pending = std::move(waiting);
  }
  return dates;
}

}  // namespace kel::folderlib::dates
