#include "export/resource_transfer.h"

#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "export/progress_reporter.h"
#include "output/records.h"
#include "text/utf8.h"

namespace kel::exporting {

namespace {

// Shared by the waiting caller and the completion handler, which may outlive the call. The
// handler stores the error before it releases the semaphore; the caller reads it after acquire.
struct Completion {
  std::optional<photos::PlatformError> error;
  std::counting_semaphore<> done{0};
};

int exitStatusFor(const photos::PlatformError& error) {
  return error.domain == photos::kPhotosErrorDomain && error.code == photos::kErrorInvalidResource
             ? 2
             : 1;
}

}  // namespace

int transferResource(photos::PhotoLibrary& library, output::OutputChannels& out,
                     const ExportTarget& target, std::string_view id) {
  photos::ResourceRequestOptions options;
  options.networkAccessAllowed = true;
  options.progressHandler = makeProgressHandler(out, std::string(id));

  auto completion = std::make_shared<Completion>();
  library.writeResourceData(target.resource, target.destination, options,
                            [completion](std::optional<photos::PlatformError> error) {
                              completion->error = std::move(error);
                              completion->done.release();
                            });
  completion->done.acquire();

  if (const auto& error = completion->error) return reportExportFailure(out, id, *error);
  // Paths are bytes, JSON texts are UTF-8: a path that is not UTF-8 prints with U+FFFD in place
  // of its invalid bytes, and the file itself has the exact name.
  if (const auto record = output::encodeRecord(
          output::ExportOutput{text::toValidUtf8(target.destination.native())})) {
    out.writeStdoutLine(*record);
    out.flushStdout();
  }
  return 0;
}

int reportExportFailure(output::OutputChannels& out, std::string_view id,
                        const photos::PlatformError& error) {
  out.writeStderr("Export failed for " + std::string(id) + " [" + error.domain + ":" +
                  std::to_string(error.code) + "]: " + error.localizedDescription);
  return exitStatusFor(error);
}

}  // namespace kel::exporting
