// Places of a job: what each text names, in order, and why a text is refused.
#include "places.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"

namespace tk::launch {
namespace {

// Checks how ParsePlaces turns a text into an ordered list of cores or refuses it with a reason,
// and how KindOf sorts cores. Names joins the cores with single spaces, so a table row can state
// the expected list as one string and the comparison covers both content and order.
std::string Names(const std::vector<CoreAddr>& cores) {
  std::string text;
  for (const CoreAddr& core : cores) text += (text.empty() ? "" : " ") + PlaceText(core);
  return text;
}

// An empty cores string marks a row as a refusal, so a row that should be accepted must name at
// least one core.
struct PlacesCase {
  const char* what;
  const char* text;
  std::string cores;  // the places named, in order; empty: refused
  std::string error;  // for a refusal
};

class Places : public ::testing::TestWithParam<PlacesCase> {};

TEST_P(Places, NameTheirCoresOrSayWhyNot) {
  const PlacesCase& c = GetParam();
  std::string error;
  const std::optional<std::vector<CoreAddr>> cores = ParsePlaces(c.text, error);
  if (c.cores.empty()) {
    // The message is built only when the expectation fails, which is when cores holds a value, so
    // the dereference is valid.
    EXPECT_FALSE(cores) << Names(*cores);
    EXPECT_EQ(error, c.error);
  } else {
    ASSERT_TRUE(cores) << error;
    EXPECT_EQ(Names(*cores), c.cores);
  }
}

// With two ranges the cluster is the outer loop: 0-3.0-3 gives 0.0 to 0.3 first, then 1.0, sixteen
// cores in all. A list keeps its written order and is not sorted. In 0.-1,0-1.-1 the range covers
// cluster 0 again, so the overlap counts as naming a core twice. A trailing comma leaves an empty
// last item, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Places,
    ::testing::Values(
        PlacesCase{"Central", "-1.-1", "-1.-1", ""},
        PlacesCase{"ClusterArmCores", "0-3.-1", "0.-1 1.-1 2.-1 3.-1", ""},
        PlacesCase{"VxCoresOfOneCluster", "0.0-3", "0.0 0.1 0.2 0.3", ""},
        PlacesCase{"AllSixteenVxCores", "0-3.0-3",
                   "0.0 0.1 0.2 0.3 1.0 1.1 1.2 1.3 2.0 2.1 2.2 2.3 3.0 3.1 3.2 3.3", ""},
        PlacesCase{"AList", "1.-1,2.-1", "1.-1 2.-1", ""},
        PlacesCase{"AListKeepsItsOrder", "3.2,0.-1,-1.-1", "3.2 0.-1 -1.-1", ""},
        PlacesCase{"ASingleRange", "2-2.1", "2.1", ""},
        PlacesCase{"ClusterBeyondTheBoard", "4.-1", "", "in '4.-1': '4' is not -1 or 0..3"},
        PlacesCase{"VxCoreBeyondTheCluster", "0.4", "", "in '0.4': '4' is not -1 or 0..3"},
        PlacesCase{"RangeBeyondTheBoard", "0-4.-1", "", "in '0-4.-1': '0-4' is no range within 0..3"},
        PlacesCase{"BackwardsRange", "3-1.-1", "", "in '3-1.-1': the range '3-1' runs backwards"},
        PlacesCase{"CentralVxCore", "-1.0", "",
                   "'-1.0' does not exist: the central part has only its ARM core (-1.-1)"},
        PlacesCase{"NamedTwice", "0.-1,0-1.-1", "", "core 0.-1 is named twice in '0.-1,0-1.-1'"},
        PlacesCase{"NoDot", "0", "", "'0' is no place (cluster.core, as 0.-1 or 0-3.0-3)"},
        PlacesCase{"EmptyListItem", "0.-1,", "", "'' is no place (cluster.core, as 0.-1 or 0-3.0-3)"},
        PlacesCase{"Letters", "a.b", "", "in 'a.b': 'a' is not -1 or 0..3"},
        PlacesCase{"MinusTwo", "-2.-1", "", "in '-2.-1': '-2' is not -1 or 0..3"}),
    ::tk::test::ByWhat());

// Changes one field at a time. Cluster -1 with core -1 is Central; moving to cluster 2 makes it
// ClusterArm while the core stays -1; core 3 in that cluster is Vx.
TEST(CoreKinds, FollowTheClusterAndCore) {
  CoreAddr core;
  core.cluster = -1;
  core.core = -1;
  EXPECT_EQ(KindOf(core), CoreKind::Central);
  core.cluster = 2;
  EXPECT_EQ(KindOf(core), CoreKind::ClusterArm);
  core.core = 3;
  EXPECT_EQ(KindOf(core), CoreKind::Vx);
}

}  // namespace
}  // namespace tk::launch
