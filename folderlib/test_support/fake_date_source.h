// A date source for tests: answers by a rule the test chooses and records what it was asked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folderlib/dates/file_date_source.h"
#include "photos/photo_library.h"

namespace kel::folderlib::testing {

class FakeDateSource : public dates::FileDateSource {
 public:
  using Rule =
      std::function<parsers::DateAnswer<parsers::CaptureTime>(const dates::FileToDate& file)>;
  // What the source knows of a file without reading it, as an index would; unknown as notRead to
  // read it.
  using KnownRule =
      std::function<parsers::DateAnswer<parsers::CaptureTime>(const dates::FileToDate& file)>;

  // What every source sharing it was asked; safe to use from several threads.
  class Record {
   public:
    // The files of each read call, in the order asked.
    std::vector<std::vector<dates::FileToDate>> batches() const;
    // Every relative path read, in the order asked.
    std::vector<std::string> files() const;
    int walksFinished() const;
    int sourcesMade() const;

   private:
    friend class FakeDateSource;
    mutable std::mutex mutex_;
    std::vector<std::vector<dates::FileToDate>> batches_;
    int walksFinished_ = 0;
    int sourcesMade_ = 0;
  };

  FakeDateSource(Rule rule, std::shared_ptr<Record> record, KnownRule known = {});

  std::vector<parsers::DateAnswer<parsers::CaptureTime>> known(
      const std::vector<dates::FileToDate>& files) override;
  std::vector<parsers::DateAnswer<parsers::CaptureTime>> read(
      const std::vector<dates::FileToDate>& files) override;
  void walkFinished() override;

  // Makes a new source with this rule and record for every call: for a library's fetches or for
  // the full readers the quick source starts.
  static dates::DateSourcePerFetch perFetch(Rule rule, std::shared_ptr<Record> record);
  static std::function<std::unique_ptr<dates::FileDateSource>()> launcher(
      Rule rule, std::shared_ptr<Record> record);

 private:
  Rule rule_;
  std::shared_ptr<Record> record_;
  KnownRule known_;
};

// Rules: every file the same date; dates by file name, without a date for other names.
FakeDateSource::Rule everyFileOn(photos::Instant date);
FakeDateSource::Rule datesByName(std::map<std::string, photos::Instant> dates);

}  // namespace kel::folderlib::testing
