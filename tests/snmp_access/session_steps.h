// Scripts of sessions opened, read and closed in one process, as tables of
// steps: which sessions are open beside which shows in the table itself.
// Run on the test's main thread.
#ifndef PELORIX_TESTS_SESSION_STEPS_H
#define PELORIX_TESTS_SESSION_STEPS_H

#include "agent_env.h"

#include <memory>
#include <string>
#include <vector>

namespace pelorix_test {

enum class Do {
    Open,  // a session opens in the slot
    Refused,  // its connect gives null
    Get,  // the slot's session reads sysDescr
    Fail,  // its read gives PELORIX_FAILED, buffer untouched
    Close
};
struct Step {
    Do what;
    int slot;  // 0 to 2
    const char* vector = "";  // Open, Refused: the name `vector_for` makes an argument vector of
};

// vector_for(name) gives the argument vector of an Open or Refused step.
template <typename VectorFor>
void run_steps(const std::vector<Step>& steps, VectorFor vector_for) {
    std::unique_ptr<Session> slots[3];
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        std::unique_ptr<Session>& slot = slots[step.slot];
        Guarded out;
        switch (step.what) {
            case Do::Open:
            case Do::Refused:
                slot = std::make_unique<Session>(vector_for(std::string(step.vector)));
                if (step.what == Do::Open) ASSERT_NE(slot->get(), nullptr);
                else ASSERT_EQ(slot->get(), nullptr);
                break;
            case Do::Get:
                ASSERT_EQ(Pelorix_get(slot->get(), "1.3.6.1.2.1.1.1.0", out.data(), out.length()),
                          PELORIX_OK);
                EXPECT_EQ(out.text(), "iso.3.6.1.2.1.1.1.0 = STRING: \"Pelorix loopback agent\"");
                break;
            case Do::Fail:
                EXPECT_EQ(Pelorix_get(slot->get(), "1.3.6.1.2.1.1.1.0", out.data(), out.length()),
                          PELORIX_FAILED);
                EXPECT_TRUE(out.untouched());
                break;
            case Do::Close: slot.reset(); break;
        }
    }
}

}  // namespace pelorix_test

#endif
