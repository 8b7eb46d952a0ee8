#include "folderlib/folder_library.h"

// Placeholder until the folder library lands: an empty library whose access is undetermined.
namespace kel::folderlib {
namespace {
class EmptyCursor : public photos::AssetCursor {
 public:
  photos::AssetRef next() override { return nullptr; }
};
class EmptyLibrary : public photos::PhotoLibrary {
 public:
  photos::AuthorizationStatus authorizationStatus(photos::AccessLevel) override { return 0; }
  void requestAuthorization(photos::AccessLevel,
                            std::function<void(photos::AuthorizationStatus)> handler) override {
    handler(0);
  }
  std::unique_ptr<photos::AssetCursor> fetchAssets(const photos::FetchOptions&) override {
    return std::make_unique<EmptyCursor>();
  }
  std::unique_ptr<photos::AssetCursor> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>&) override {
    return std::make_unique<EmptyCursor>();
  }
  void writeResourceData(const photos::ResourceRef&, const std::filesystem::path&,
                         const photos::ResourceRequestOptions&,
                         photos::CompletionHandler completion) override {
    completion(photos::PlatformError{photos::kPhotosErrorDomain, photos::kErrorMissingResource,
                                     "No such resource"});
  }
};
}  // namespace
std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink) {
  return std::make_unique<EmptyLibrary>();
}
}  // namespace kel::folderlib
