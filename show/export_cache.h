#pragma once

// The email export cache: the folder where exports made only for mail are
// written, and its pruning of old exports.

#include <QString>

namespace corvane {

// Deletes the exports ("Corvane_EventLog_*.csv", and the show reports and
// history exports "Corvane_ShowReport_*.pdf", "Corvane_History_*.csv")
// directly in the folder whose modification time lies more than max_age_days
// in the past. Other files stay; failures are ignored.
void prune_email_export_cache(const QString &folder, int max_age_days = 14);

// "Email Exports" in the writable cache location, or in the state file's
// folder when there is no cache location. Creates nothing.
QString email_export_cache_folder(const QString &state_folder);

} // namespace corvane
