#include "folderlib/dates/file_date_source.h"

namespace kel::folderlib {

std::vector<CaptureAnswer> settledAnswers(const std::vector<std::optional<CaptureTime>>& dates) {
  std::vector<CaptureAnswer> answers;
  answers.reserve(dates.size());
  for (const auto& date : dates) answers.push_back({date, true});
  return answers;
}

std::vector<std::optional<CaptureAnswer>> FileDateSource::known(
    const std::vector<FileToDate>& files) {
  return std::vector<std::optional<CaptureAnswer>>(files.size());
}

}  // namespace kel::folderlib
