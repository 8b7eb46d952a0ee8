/*
 * Answers date queries from rules held in memory and logs the reads in a Record that several
 * sources can share. Each source counts itself there when made, then adds its batches and finished
 * walks, so the totals span all sources that perFetch() or launcher() made with that record. The
 * record's mutex guards every access, which lets a test look at it while sources work on other
 * threads.
 */
#include "folderlib/test_support/fake_date_source.h"

#include <filesystem>

namespace kel::folderlib::testing {

std::vector<std::vector<dates::FileToDate>> FakeDateSource::Record::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

// Flattens the batches in order and keeps repeats: reads of {a, b} and then {a} give a, b, a.
std::vector<std::string> FakeDateSource::Record::files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all;
  for (const auto& batch : batches_) {
    for (const auto& file : batch) all.push_back(file.relativePath);
  }
  return all;
}

int FakeDateSource::Record::walksFinished() const {
  std::lock_guard lock(mutex_);
  return walksFinished_;
}

int FakeDateSource::Record::sourcesMade() const {
  std::lock_guard lock(mutex_);
  return sourcesMade_;
}

FakeDateSource::FakeDateSource(Rule rule, std::shared_ptr<Record> record, KnownRule known)
    : rule_(std::move(rule)), record_(std::move(record)), known_(std::move(known)) {
  // Locks through the member, as the parameter was moved from and is empty by now.
  std::lock_guard lock(record_->mutex_);
  ++record_->sourcesMade_;
}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> FakeDateSource::known(
    const std::vector<dates::FileToDate>& files) {
  // Without a known rule the base class decides; either way, these queries leave no trace in the
  // record.
  if (!known_) return dates::FileDateSource::known(files);
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> answers;
  for (const auto& file : files) answers.push_back(known_(file));
  return answers;
}

std::vector<parsers::DateAnswer<parsers::CaptureTime>> FakeDateSource::read(
    const std::vector<dates::FileToDate>& files) {
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> answers;
  // The rule runs before the lock is taken, so it may be slow or look at the record itself without
  // a deadlock. A batch is therefore logged once its answers are complete, and not at all if the
  // rule throws.
  for (const auto& file : files) answers.push_back(rule_(file));
  std::lock_guard lock(record_->mutex_);
  record_->batches_.push_back(files);
  return answers;
}

void FakeDateSource::walkFinished() {
  std::lock_guard lock(record_->mutex_);
  ++record_->walksFinished_;
}

dates::DateSourcePerFetch FakeDateSource::perFetch(Rule rule, std::shared_ptr<Record> record) {
  return [rule = std::move(rule), record = std::move(record)](dates::DateUse) {
    // Rule and record are copied, not moved, because the function may be called again.
    return std::make_unique<FakeDateSource>(rule, record);
  };
}

std::function<std::unique_ptr<dates::FileDateSource>()> FakeDateSource::launcher(
    Rule rule, std::shared_ptr<Record> record) {
  return [rule = std::move(rule),
          record = std::move(record)]() -> std::unique_ptr<dates::FileDateSource> {
    return std::make_unique<FakeDateSource>(rule, record);
  };
}

FakeDateSource::Rule everyFileOn(photos::Instant date) {
  return [date](const dates::FileToDate&) {
    return parsers::DateAnswer<parsers::CaptureTime>::found(parsers::CaptureTime::instant(date));
  };
}

FakeDateSource::Rule datesByName(std::map<std::string, photos::Instant> dates) {
  return [dates = std::move(dates)](const dates::FileToDate& file) {
    // Only the last path component is looked up, so 2020/a.jpg and trip/a.jpg get the same date.
    const auto found = dates.find(std::filesystem::path(file.path).filename().string());
    if (found == dates.end()) return parsers::DateAnswer<parsers::CaptureTime>::none();
    return parsers::DateAnswer<parsers::CaptureTime>::found(
        parsers::CaptureTime::instant(found->second));
  };
}

}  // namespace kel::folderlib::testing
