#include "folderlib/dates/first_dated_file.h"

#include <chrono>
#include <string_view>

#include "folderlib/dates/sidecars/file_name_date.h"
#include "system/path_join.h"

namespace kel::folderlib {

namespace {

FileToDate fileToDate(const std::filesystem::path& root, const std::string& directory,
                      const FileEntry& file, MediaKind kind,
                      SidecarFormat sidecar = SidecarFormat::none) {
  std::string relativePath = directory.empty() ? file.name : directory + "/" + file.name;
  std::string path = system::joinPath(root.native(), relativePath);
  return FileToDate{std::move(path), std::move(relativePath), kind, sidecar, file.info};
}

// The first date in the name of one of the asset's photos or videos, in resource order.
std::optional<CaptureTime> fileNameDateOf(const std::vector<FileToDate>& files, std::size_t begin,
                                          std::size_t end,
                                          std::chrono::system_clock::time_point now) {
  for (std::size_t i = begin; i < end; ++i) {
    if (files[i].sidecar != SidecarFormat::none) continue;
    const std::string_view path = files[i].relativePath;
    if (const auto wall = fileNameDate(path.substr(path.rfind('/') + 1), now)) {
      return captureTimeOf(*wall);
    }
  }
  return std::nullopt;
}

}  // namespace

void addDateRequest(DateRequests& requests, const std::filesystem::path& root,
                    const AssetFiles& asset) {
  requests.firstFile.push_back(requests.files.size());
  for (const auto& photo : asset.photos) {
    requests.files.push_back(fileToDate(root, asset.directory, photo, MediaKind::photo));
  }
  for (const auto& video : asset.videos) {
    requests.files.push_back(fileToDate(root, asset.directory, video, MediaKind::video));
  }
  // Dates kept beside the media: XMP sidecars, then Takeout ones, each in name order.
  const MediaKind kind = asset.photos.empty() ? MediaKind::video : MediaKind::photo;
  for (const SidecarFormat format : {SidecarFormat::xmp, SidecarFormat::takeout}) {
    for (const auto& sidecar : asset.sidecars) {
      if (sidecarFormatOf(sidecar.name) == format) {
        requests.files.push_back(fileToDate(root, asset.directory, sidecar, kind, format));
      }
    }
  }
}

std::vector<std::optional<CaptureTime>> firstDatedFiles(FileDateSource& source,
                                                        const DateRequests& assets) {
  const std::vector<FileToDate>& files = assets.files;
  const std::size_t count = assets.firstFile.size();
  auto endOf = [&](std::size_t asset) {
    return asset + 1 < count ? assets.firstFile[asset + 1] : files.size();
  };
  std::vector<std::optional<CaptureAnswer>> answers = source.known(files);
  answers.resize(files.size());

  std::vector<std::optional<CaptureTime>> dates(count);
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
      while (file < end && answers[file] && !answers[file]->date) ++file;
      if (file == end) continue;
      if (answers[file]) {
        dates[asset] = answers[file]->date;
      } else {
        waiting.push_back(asset);
        toRead.push_back(files[file]);
      }
    }
    if (toRead.empty()) break;
    auto read = source.read(toRead);
    read.resize(toRead.size(), CaptureAnswer{std::nullopt, false});
    for (std::size_t k = 0; k < waiting.size(); ++k) answers[next[waiting[k]]] = read[k];
    pending = std::move(waiting);
  }
  // No file holds a date: a date in one of the media files' names, if any.
  const auto now = std::chrono::system_clock::now();
  for (std::size_t asset = 0; asset < count; ++asset) {
    if (!dates[asset])
      dates[asset] = fileNameDateOf(files, assets.firstFile[asset], endOf(asset), now);
  }
  return dates;
}

}  // namespace kel::folderlib
