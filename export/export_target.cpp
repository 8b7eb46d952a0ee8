#include "export/export_target.h"

#include <cstdint>
#include <string>

#include "export/output_directory.h"
#include "export/resource_transfer.h"
#include "export/sanitize_filename.h"
#include "photos/access_gate.h"
#include "photos/original_resources.h"
#include "photos/resource_id.h"
#include "text/utf8.h"

namespace kel::exporting {

namespace {

TargetResolution fail(output::OutputChannels& out, const std::string& line, int status) {
  out.writeStderr(line);
  return {std::nullopt, status};
}

}  // namespace

TargetResolution resolveExportTarget(photos::PhotoLibrary& library, output::OutputChannels& out,
                                     std::string_view id, std::string_view outDir) {
  if (!photos::passAccessGate(library, out)) return {std::nullopt, 3};

  const auto parsed = photos::parseResourceId(id);
  using Outcome = photos::ParsedResourceId::Outcome;
  if (parsed.outcome == Outcome::noSlash) {
    return fail(
        out, "Invalid resource id (expected <localIdentifier>/<resourceIndex>): " + std::string(id),
        2);
  }
  if (parsed.outcome != Outcome::ok) return fail(out, "Invalid resource id: " + std::string(id), 2);

  const auto found = library.fetchAssetsWithLocalIdentifiers({parsed.localIdentifier});
  photos::AssetRef asset = found->next();
  if (!asset) {
    // The library could not look where the asset would be: a failed export, not a wrong id.
    if (const auto failure = found->failure()) {
      return {std::nullopt, reportExportFailure(out, id, *failure)};
    }
    return fail(out, "Asset not found: " + parsed.localIdentifier, 2);
  }

  auto resources = photos::originalResources(*asset);
  if (static_cast<std::uint64_t>(parsed.resourceIndex) >= resources.size()) {
    return fail(out,
                "Resource index " + std::to_string(parsed.resourceIndex) + " not found for asset " +
                    parsed.localIdentifier + " (available: " + std::to_string(resources.size()) +
                    ")",
                2);
  }
  auto& selected = resources[static_cast<std::size_t>(parsed.resourceIndex)];

  const auto directory = createOutputDirectory(outDir);
  if (!directory.path) {
    // A folder name that is not UTF-8 shows with U+FFFD, so that the line is still written.
    return fail(
        out,
        "Failed to create output directory " + text::toValidUtf8(outDir) + ": " + directory.failure,
        1);
  }

  const auto filename = sanitizeFilename(selected.resource->originalFilename(),
                                         photos::fallbackFilename(selected.kind));
  // A file already at the destination stays until the library replaces it with the complete copy.
  return {ExportTarget{std::move(asset), std::move(selected.resource), *directory.path / filename},
          0};
}

}  // namespace kel::exporting
