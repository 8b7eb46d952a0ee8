#include "folderlib/dates/first_dated_file.h"

#include "folderlib/path_join.h"

namespace kel::folderlib {

namespace {

FileToDate fileToDate(const std::filesystem::path& root, const std::string& directory,
                      const FileEntry& file, MediaKind kind) {
  std::string relativePath = directory.empty() ? file.name : directory + "/" + file.name;
  std::string path = joinPath(root.native(), relativePath);
  return FileToDate{std::move(path), std::move(relativePath), kind, file.info};
}

}  // namespace

AssetDateRequest dateRequestOf(const std::filesystem::path& root, const AssetFiles& asset) {
  AssetDateRequest request;
  request.files.reserve(asset.photos.size() + asset.videos.size());
  for (const auto& photo : asset.photos) {
    request.files.push_back(fileToDate(root, asset.directory, photo, MediaKind::photo));
  }
  for (const auto& video : asset.videos) {
    request.files.push_back(fileToDate(root, asset.directory, video, MediaKind::video));
  }
  return request;
}

std::vector<std::optional<CaptureTime>> firstDatedFiles(FileDateSource& source,
                                                        std::vector<AssetDateRequest> assets) {
  // Every file of every asset, in order; firstFile[i] is where asset i's files start.
  std::vector<FileToDate> files;
  std::vector<std::size_t> firstFile;
  firstFile.reserve(assets.size() + 1);
  for (auto& asset : assets) {
    firstFile.push_back(files.size());
    files.insert(files.end(), std::make_move_iterator(asset.files.begin()),
                 std::make_move_iterator(asset.files.end()));
  }
  firstFile.push_back(files.size());
  std::vector<std::optional<CaptureAnswer>> answers = source.known(files);
  answers.resize(files.size());

  std::vector<std::optional<CaptureTime>> dates(assets.size());
  // The next file to try of each asset still without a date.
  std::vector<std::size_t> next(firstFile.begin(), firstFile.end() - 1);
  std::vector<std::size_t> pending(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    std::vector<std::size_t> waiting;  // assets whose next file must be read
    std::vector<FileToDate> toRead;
    for (const std::size_t asset : pending) {
      std::size_t& file = next[asset];
      while (file < firstFile[asset + 1] && answers[file] && !answers[file]->date) ++file;
      if (file == firstFile[asset + 1]) continue;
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
  return dates;
}

}  // namespace kel::folderlib
