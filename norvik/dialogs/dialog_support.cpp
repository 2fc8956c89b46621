// What both search dialogs take from their date and time pickers.
#include "norvik/dialogs/dialog_support.h"

namespace norvik {

QDate lastPickerDate() { return QDate(9999, 12, 31); }

QDate searchableDate(const QDate& picked) {
  return picked == lastPickerDate() ? picked.addDays(-1) : picked;
}

platform::CalendarTime calendarFromPickers(const QDate& date, const QTime& time) {
  return platform::CalendarTime{date.year(), date.month(), date.day(),
                                time.hour(), time.minute(), time.second()};
}

}  // namespace norvik
