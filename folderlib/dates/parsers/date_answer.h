// What a reader, the index or a date source tells of a file's capture date: the date, that the
// file surely has none, or that it is not known this time, and why.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

namespace kel::folderlib::parsers {

// Why a file's date is not known.
enum class UnknownDate {
  // Malformed, cut, unusual or beyond what an in-process reader looks at: the reader program
  // must read it.
  needsReaderProgram,
  // The reader took longer than the time limit and was killed.
  timedOut,
  // Not tried: reads of the file's device hung too often in this run.
  skipped,
  // No reader could take the file (the reader program could not run).
  noReader,
  // Not read: nothing is known of the file without reading it (the index holds no date for this
  // version of it).
  notRead,
};

template <class Date>
class DateAnswer {
 public:
  static DateAnswer found(Date date) { return DateAnswer(std::move(date)); }
  static DateAnswer none() { return DateAnswer(std::nullopt, std::nullopt); }
  static DateAnswer unknown(UnknownDate why) { return DateAnswer(std::nullopt, why); }
  static DateAnswer undetermined() { return unknown(UnknownDate::needsReaderProgram); }
  // A date, or surely none when `date` is nullopt.
  static DateAnswer known(std::optional<Date> date) {
    return date ? found(std::move(*date)) : none();
  }

  // True when the answer is final for the file as it is: a date, or surely none. Only known
  // answers may be remembered.
  bool isKnown() const { return !why_; }
  bool hasDate() const { return date_.has_value(); }
  bool isNone() const { return !date_ && !why_; }
  // Why the date is not known; nullopt when it is.
  std::optional<UnknownDate> whyUnknown() const { return why_; }
  // The date; only when hasDate().
  const Date& date() const {
    assert(date_);
    return *date_;
  }
  // The date, nullopt for none and for an unknown date.
  const std::optional<Date>& dateIfAny() const { return date_; }

  friend bool operator==(const DateAnswer&, const DateAnswer&) = default;

 private:
  explicit DateAnswer(Date date) : date_(std::move(date)) {}
  DateAnswer(std::nullopt_t, std::optional<UnknownDate> why) : why_(why) {}

  std::optional<Date> date_;
  std::optional<UnknownDate> why_;
};

}  // namespace kel::folderlib::parsers
