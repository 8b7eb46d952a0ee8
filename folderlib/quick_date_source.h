// Capture dates read in this process where the quick reader can tell, from other readers where
// it cannot.
#pragma once

#include <functional>
#include <memory>

#include "folderlib/asset_fetch.h"
#include "folderlib/helper_thread.h"
#include "folderlib/metadata/quick_capture_date.h"

namespace kel::folderlib {

using QuickDateFunction = std::function<QuickDate(const DatedFile& file)>;

// quickCaptureDate with what the walk knows of the file.
QuickDate quickCaptureDateOf(const DatedFile& file);

using DateSourceMaker = std::function<std::unique_ptr<CaptureDateSource>()>;

// Asks `quick` about every file (on two threads when there are enough of them; `quick` must be
// safe to call from both) and sends only the unanswered ones, in one batch and in their
// order, to the full readers. The full readers are made at the first file that needs them, so
// a run that the quick reader or the index answers whole never makes them.
class QuickFirstDateSource : public CaptureDateSource {
 public:
  QuickFirstDateSource(QuickDateFunction quick, DateSourceMaker makeFullReaders);

  std::vector<CaptureAnswer> read(const std::vector<DatedFile>& files) override;

 private:
  static constexpr std::size_t kMinimumToShare = 4;

  QuickDateFunction quick_;
  DateSourceMaker makeFullReaders_;
  std::unique_ptr<CaptureDateSource> fullReaders_;
  HelperThread helper_;
};

}  // namespace kel::folderlib
