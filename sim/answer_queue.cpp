/*
 * Spreads the pieces of answers over time and passes them to the pacer in order. queue_answer
 * gives each piece a due time no earlier than that of the piece before it, so queue_send_due needs
 * to look only at the front of the deque. queue_next_due_us tells the caller when to come back.
 */
#include "sim/answer_queue.h"

#include <algorithm>

void queue_answer(AnswerQueue& queue, std::vector<Piece> pieces, Micros command_us,
                  const std::string& decoding) {
    uint64_t answer = ++queue.answers;
    Bytes whole;
    // Must be gathered before the loop below moves the bytes out of the pieces.
    if (queue.tracing)
        for (const Piece& piece : pieces) whole.insert(whole.end(), piece.bytes.begin(), piece.bytes.end());
    bool first = true;
    for (Piece& piece : pieces) {
        // The maximum keeps due times from going backwards: with busy_until_us at 5000, a piece
        // wanted at 4200 is due at 5000.
        Micros due = std::max(command_us + piece.at_us, queue.busy_until_us);
        queue.busy_until_us = due;
        queue.pieces.push_back(QueuedPiece{due, std::move(piece.bytes), answer, first, first ? decoding : "",
                                           first ? whole : Bytes{}});
        first = false;
    }
}

void queue_send_due(AnswerQueue& queue, Micros now_us, LineWork* work) {
    while (!queue.pieces.empty() && queue.pieces.front().due_us <= now_us) {
        QueuedPiece& piece = queue.pieces.front();
        if (piece.answer == queue.lost_answer) {  // the rest of a lost answer
            queue.pieces.pop_front();
            continue;
        }
        bool taken = pacer_put(queue.pacer, piece.bytes.data(), piece.bytes.size(), now_us, &work->write);
        if (!taken) {
            // One number is enough, because the pieces of an answer stand together in the queue.
            queue.lost_answer = piece.answer;
            ++queue.answers_lost;
        }
        if (queue.tracing && (piece.first || !taken)) {
            std::string decoding = taken ? piece.decoding
                                   : piece.first ? piece.decoding + "  (lost)"
                                                 : "rest of the answer (lost)";
            work->traced.push_back(TraceEntry{now_us, false, piece.first ? piece.whole : piece.bytes, decoding});
        }
        queue.pieces.pop_front();
    }
    pacer_take_due(queue.pacer, now_us, &work->write);
}

Micros queue_next_due_us(const AnswerQueue& queue) {
    Micros next = pacer_next_due_us(queue.pacer);
    // A negative time from the pacer means it has nothing waiting, so it must not win as the
    // smaller one.
    if (!queue.pieces.empty() && (next < 0 || queue.pieces.front().due_us < next)) next = queue.pieces.front().due_us;
    return next;
}
