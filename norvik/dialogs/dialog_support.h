// What both search dialogs take from their date and time pickers.
#pragma once

#include <QDate>
#include <QTime>

#include "platform/caltime.h"

namespace norvik {

/// The last date a date picker offers.
QDate lastPickerDate();

/// The date a search takes from a date picker: the picker's last date has no following day
/// for a range to end on, so the day before it stands in.
QDate searchableDate(const QDate& picked);

/// The calendar time of a date picker's date and a time picker's time.
platform::CalendarTime calendarFromPickers(const QDate& date, const QTime& time);

}  // namespace norvik
