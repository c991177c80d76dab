// Master runs of the built node without a neighbour: which states the top
// level passes for each selection, and that the job pass runs after every
// run that gets past the start-up.
#include <gtest/gtest.h>

#include "support/transfer_trace.h"
#include "support/transfer_node.h"

using transfer_node::Node;
using transfer_trace::letters;

TEST(MasterRun, StatesForEachSelection) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
  struct Case {
    const char* systems;
    const char* wanted;
    const char* states;
    const char* job;  // a job of the last system considered
  } cases[] = {
      {"", "-sany", "I", "x_a.001"},
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\n", "-sany", "IGIGI", "x_b.001"},
      // A named system listed third: the lines before and after it pass G
      // and Y; the line itself is called (nobody answers its handshake).
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\nc Any COM1 DIR 9600 g\nd Any COM1 DIR 9600 g\n", "-sc",
       "IGYIGYISPYIGYI", "x_d.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted + std::string(" ") + c.systems);
    Node node("pcnode");
    node.write_systems(c.systems);
    // A job waiting from an earlier call: the job pass takes it whatever
    // happened in the run.
    harness::write_file(node.spool(c.job), "U uucp a\nC nothing\n");
    harness::Result run = node.start({"-r1", c.wanted, "-x5"}, "")->wait(50);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(letters(node.log(), "Mstate = "), c.states);
    EXPECT_FALSE(harness::exists(node.spool(c.job))) << "the job pass did not run";
  }
}
