// xbitool log: what a station's update log says about one day.
#pragma once

#include <string>

// The summary of the log's text for the local day (YYYY-MM-DD): the day's updates per port
// and its failures by cause. brokenLines receives the number of lines that are no record.
std::string SummariseUpdateLog(const std::string& logText, const std::string& day, int& brokenLines);

// The local day of an ISO 8601 UTC time ("2027-01-01T21:27:31Z"), or empty for no such time.
std::string LocalDayOf(const std::string& utc);
