/*
 * Collects incoming lines in pending_ and shows them all in one append when the single-shot timer
 * fires.
 */
#include "console/log_view.h"

namespace qm::console {

LogView::LogView(int maxLines, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setMaximumBlockCount(maxLines);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushInterval);
    connect(&flushTimer_, &QTimer::timeout, this, &LogView::Flush);
}

void LogView::AppendLine(const QString& line) {
    pending_.append(line);
    // The timer starts only if it is idle, so later lines in a burst do not delay the flush.
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void LogView::Clear() {
    pending_.clear();
    flushTimer_.stop();
    clear();
}

void LogView::Flush() {
    // Lines the view would drop at once are never laid out.
    const qsizetype surplus = pending_.size() - maximumBlockCount();
    // With a 5000-line limit and 5200 queued lines, surplus is 200 and the first 200 are removed.
    if (surplus > 0) pending_.remove(0, surplus);
    appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}

}  // namespace qm::console
