/*
 * Feeds each record's fields to a JsonObjectWriter in a fixed order, with finished as the common
 * last step that turns a failed UTF-8 check into nullopt.
 */
#include "output/records.h"

#include "output/json_writer.h"

namespace kel::output {

namespace {

std::optional<std::string> finished(JsonObjectWriter& writer) {
  std::string json = writer.finish();
  // Checking after finish works because finish moves only the text out and leaves the flag alone.
  if (!writer.ok()) return std::nullopt;
  return json;
}

}  // namespace

std::optional<std::string> encodeRecord(const AuthOutput& record) {
  JsonObjectWriter writer;
  writer.addText("status", record.status);
  return finished(writer);
}

std::optional<std::string> encodeRecord(const ListItem& record) {
  // The keys, quotes and separators take under 100 bytes; escapes are rare.
  constexpr std::size_t kFraming = 100;
  JsonObjectWriter writer;
  writer.reserve(kFraming + record.id.size() + record.assetId.size() + record.type.size() +
                 record.filename.size() + record.created.size() + record.modified.size());
  writer.addText("id", record.id);
  writer.addText("assetId", record.assetId);
  writer.addText("type", record.type);
  writer.addText("filename", record.filename);
  writer.addText("created", record.created);
  writer.addText("modified", record.modified);
  // Tests for presence, not value: a size of 0 is written as "size":0, and only an absent one
  // drops the member.
  if (record.size) writer.addInteger("size", *record.size);
  return finished(writer);
}

std::optional<std::string> encodeRecord(const ExportOutput& record) {
  JsonObjectWriter writer;
  writer.addText("path", record.path);
  return finished(writer);
}

}  // namespace kel::output
