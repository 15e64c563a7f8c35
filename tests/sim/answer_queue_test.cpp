// Answers waiting for their time and for the line; the ones the line cannot take.
#include "sim/answer_queue.h"

#include "sim_test_support.h"

namespace {

const Bytes ATQA = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};

AnswerQueue paced_queue() {
    AnswerQueue queue;
    queue.pacer.paced = true;
    queue.pacer.baud = 10000;  // 1000 us a byte
    queue.tracing = true;
    return queue;
}

std::vector<Piece> whole(const Bytes& bytes, Micros at_us = 0) { return {Piece{at_us, bytes}}; }

TEST(AnswerQueue, AnswerIsDueAfterItsCommandAndTheLatency) {
    AnswerQueue queue = paced_queue();
    queue_answer(queue, whole(ATQA, 205000), 1000, "OK ATQA 04 00");
    EXPECT_EQ(206000, queue_next_due_us(queue));
    LineWork work;
    queue_send_due(queue, 205999, &work);
    EXPECT_TRUE(work.traced.empty());
    queue_send_due(queue, 206000, &work);
    ASSERT_EQ(1u, work.traced.size());
    EXPECT_EQ(206000, work.traced[0].at_us);
    EXPECT_EQ("OK ATQA 04 00", work.traced[0].decoding);
    EXPECT_EQ(207000, queue_next_due_us(queue));  // its first byte, one byte time later
}

// The backlog is full: the next answer is not sent, its trace line says so, its later
// pieces are not sent either, and the answer after it goes out as usual.
TEST(AnswerQueue, AnswerTheLineCannotTakeIsLostWholeAndCounted) {
    AnswerQueue queue = paced_queue();
    Bytes big(PACER_BACKLOG_MAX - 4, 0x55);
    queue_answer(queue, whole(big), 0, "big");
    queue_answer(queue, {Piece{0, {0x02, 0x03}}, Piece{10, {0x00, 0x04, 0x00}}, Piece{20, {0xF8}}}, 0, "OK ATQA 04 00");
    LineWork work;
    queue_send_due(queue, 20, &work);
    ASSERT_EQ(3u, work.traced.size()) << "big, then the split answer: its first piece, then its second refused";
    EXPECT_EQ("big", work.traced[0].decoding);
    EXPECT_EQ("OK ATQA 04 00", work.traced[1].decoding);
    EXPECT_EQ("rest of the answer (lost)", work.traced[2].decoding);
    EXPECT_EQ(Bytes({0x00, 0x04, 0x00}), work.traced[2].bytes);
    EXPECT_EQ(1u, queue.answers_lost);
    EXPECT_TRUE(queue.pieces.empty()) << "the CHK of the lost answer went with it";
    EXPECT_EQ(PACER_BACKLOG_MAX - 2, (int)queue.pacer.queue.size());

    queue_answer(queue, whole(ATQA), 30, "OK ATQA 04 00");
    LineWork more;
    queue_send_due(queue, 30, &more);
    ASSERT_EQ(1u, more.traced.size());
    EXPECT_EQ("OK ATQA 04 00  (lost)", more.traced[0].decoding);
    EXPECT_EQ(ATQA, more.traced[0].bytes);
    EXPECT_EQ(2u, queue.answers_lost);

    Bytes delivered;
    pacer_take_due(queue.pacer, INT64_MAX / 2, &delivered);
    queue_answer(queue, whole(ATQA), INT64_MAX / 2, "OK ATQA 04 00");
    LineWork after;
    queue_send_due(queue, INT64_MAX / 2, &after);
    ASSERT_EQ(1u, after.traced.size());
    EXPECT_EQ("OK ATQA 04 00", after.traced[0].decoding);
}

TEST(AnswerQueue, LaterAnswerNeverOvertakesAnEarlierOnesPieces) {
    AnswerQueue queue = paced_queue();
    queue_answer(queue, {Piece{0, {0x02}}, Piece{50000, {0x03}}}, 0, "first");
    queue_answer(queue, whole(ATQA), 100, "second");
    EXPECT_EQ(50000, queue.pieces.back().due_us);
}

}  // namespace
