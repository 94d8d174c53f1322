#pragma once
// Answers from the core, taken on the GUI thread: the core answers on its
// own thread (or the control client's), and `OnGui` hands the answer to
// `answer` on the thread of `receiver`, queued behind the core's events that
// came before it. So a window that rebuilds itself from an answer and then
// applies the events queued after it never misses or repeats a change. The
// receivers are the console's windows, which live until the core has stopped.
#include <QMetaObject>
#include <QObject>
#include <utility>

#include "host/operator_boundary.h"

namespace qm::console {

template <typename T, typename Answer>
OperatorBoundary::Answer<T> OnGui(QObject* receiver, Answer answer) {
    return [receiver, answer = std::move(answer)](T result) {
        QMetaObject::invokeMethod(
            receiver, [answer, result = std::move(result)]() mutable { answer(std::move(result)); },
            Qt::QueuedConnection);
    };
}

// `done` on the GUI thread once the core has done what was asked before.
template <typename Done>
OperatorBoundary::Done OnGui(QObject* receiver, Done done) {
    return [receiver, done = std::move(done)] { QMetaObject::invokeMethod(receiver, done, Qt::QueuedConnection); };
}

}  // namespace qm::console
