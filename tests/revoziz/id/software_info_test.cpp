/*
 * Checks ProductFamily's text and bus-letter mappings, and SoftwareInfo, which pairs a KVID with
 * an optional family and blob type. The sw helper builds a SoftwareInfo from code text. The tests
 * cover family inference from the project when no family is given, the one-sided comparability
 * test, operators that throw across projects, equality and hashing that ignore family, blob type
 * and status, and the constants GENERIC_BLOB and GENERIC_SW.
 */
#include "revoziz/id/software_info.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/id/io_boards.hpp"

namespace revoziz::id {
namespace {

// Parses the code with KVID::from_str; family and blob type default to absent.
SoftwareInfo sw(const char* code, std::optional<ProductFamily> family = std::nullopt,
                std::optional<std::int64_t> blob_type = std::nullopt) {
  return SoftwareInfo(KVID::from_str(code), family, blob_type);
}

// Every enum value must round-trip through text() and from_str and compare equal to its own text.
TEST(ProductFamily, MatchesItsTextExactly) {
  for (std::size_t i = 0; i < ProductFamily::COUNT; ++i) {
    const ProductFamily family(static_cast<ProductFamily::Value>(i));
    EXPECT_EQ(ProductFamily::from_str(family.text()), family);
    EXPECT_TRUE(family == family.text());
  }
  EXPECT_EQ(ProductFamily::from_str("ZV-TX"), ProductFamily::ZV_TX);
  EXPECT_EQ(ProductFamily::from_str("JV-RX-small"), ProductFamily::JV_RX_SMALL);
  EXPECT_EQ(ProductFamily::from_str("V15/V55 TX"), ProductFamily::V15_V55_TX);
  EXPECT_TRUE(ProductFamily(ProductFamily::KESTRA_RX) == "Kestra RX");
  EXPECT_FALSE(ProductFamily(ProductFamily::KESTRA_RX) == "Kestra TX");

  // Matching is exact: case matters and spaces are not trimmed. The message quotes the text by the
  // KVID rule, and a text with both quote kinds uses single quotes with the inner single quote
  // escaped.
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"zv-tx", "Not a known product family: 'zv-tx'."},
      {"ZV-TX ", "Not a known product family: 'ZV-TX '."},
      {"", "Not a known product family: ''."},
      {"ZV-RE", "Not a known product family: 'ZV-RE'."},
      {"ZV'TX", "Not a known product family: \"ZV'TX\"."},
      {"ZV'\"TX", "Not a known product family: 'ZV\\'\"TX'."},
  };
  for (const auto& c : refused) {
    try {
      ProductFamily::from_str(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ProductCodeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The three repeater codes map to REPEATER only when the second argument is true. Translation
// stays case-sensitive, and ordinary names still parse in that mode.
TEST(ProductFamily, TranslatesObsoleteRepeaterCodesOnlyOnRequest) {
  for (const char* code : {"ZV-RE", "JV/ZV-RE", "ZV/JV-RE"}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(ProductFamily::from_str(code), ProductCodeError);
    EXPECT_EQ(ProductFamily::from_str(code, true), ProductFamily::REPEATER);
  }
  EXPECT_THROW(ProductFamily::from_str("zv-re", true), ProductCodeError);
  EXPECT_EQ(ProductFamily::from_str("Haulbox", true), ProductFamily::HAULBOX);
}

// from_nurvbus_code maps an uppercase letter byte to a family and nurvbus_letter gives the letter
// back. Unlisted letters, lowercase, zero and 0xFF give nullopt, and ZV_IO has no letter.
TEST(ProductFamily, BusLettersGiveFamilies) {
  const struct {
    char letter;
    ProductFamily family;
  } letters[] = {
      {'L', ProductFamily::YX_TX},      {'M', ProductFamily::YX_RX},
      {'A', ProductFamily::ZV_TX},      {'B', ProductFamily::ZV_RX},
      {'C', ProductFamily::JV_TX},      {'D', ProductFamily::JV_RX},
      {'E', ProductFamily::JV_TX_SMALL}, {'F', ProductFamily::JV_RX_SMALL},
      {'G', ProductFamily::REPEATER},   {'H', ProductFamily::KESTRA_TX},
      {'I', ProductFamily::KESTRA_RX},  {'J', ProductFamily::V15_V55_TX},
      {'K', ProductFamily::V15_V55_RX}, {'S', ProductFamily::SYSTEM},
      {'X', ProductFamily::HAULBOX},
  };
  for (const auto& c : letters) {
    EXPECT_EQ(ProductFamily::from_nurvbus_code(static_cast<std::uint8_t>(c.letter)), c.family);
    EXPECT_EQ(c.family.nurvbus_letter(), c.letter);
  }
  EXPECT_EQ(ProductFamily::from_nurvbus_code(0x53), ProductFamily::SYSTEM);
  for (std::uint8_t byte : {0x4E, 0x00, 0x61, 0x4C + 0x20, 0xFF}) {
    EXPECT_EQ(ProductFamily::from_nurvbus_code(byte), std::nullopt) << int(byte);
  }
  EXPECT_EQ(ProductFamily(ProductFamily::ZV_IO).nurvbus_letter(), std::nullopt);
}

// DEVICE_FAMILIES and is_device must agree: every family but SYSTEM, HAULBOX and ZV_IO.
TEST(ProductFamily, DeviceFamiliesAreAllButSystemHaulboxAndIo) {
  for (std::size_t i = 0; i < ProductFamily::COUNT; ++i) {
    const ProductFamily family(static_cast<ProductFamily::Value>(i));
    const bool listed = std::find(DEVICE_FAMILIES.begin(), DEVICE_FAMILIES.end(), family) !=
                        DEVICE_FAMILIES.end();
    const bool expected = family != ProductFamily::SYSTEM && family != ProductFamily::HAULBOX &&
                          family != ProductFamily::ZV_IO;
    EXPECT_EQ(listed, expected) << family.text();
    EXPECT_EQ(family.is_device(), expected) << family.text();
  }
}

// With no family given, projects 0716 in DDB and SW infer REPEATER, and SW0745 with minors 06, 07,
// 26 or 27 infers ZV_IO while minor 08 gets none. Other projects stay without a family, and a
// given family is kept as given.
TEST(SoftwareInfo, InfersTheFamilyFromTheProjectWhenNoneIsGiven) {
  const struct {
    const char* code;
    std::optional<ProductFamily> given;
    std::optional<ProductFamily> expected;
  } cases[] = {
      {"DDB0716-01v01", std::nullopt, ProductFamily::REPEATER},
      {"SW0716-00v03", std::nullopt, ProductFamily::REPEATER},
      {"SW0745-06v05", std::nullopt, ProductFamily::ZV_IO},
      {"SW0745-26v05", std::nullopt, ProductFamily::ZV_IO},
      {"SW0745-07v05", std::nullopt, ProductFamily::ZV_IO},
      {"SW0745-27v05", std::nullopt, ProductFamily::ZV_IO},
      {"SW0745-08v05", std::nullopt, std::nullopt},
      {"SW0650-50v04", std::nullopt, std::nullopt},
      {"DDB0716-01v01", ProductFamily::ZV_TX, ProductFamily::ZV_TX},
      {"SW0745-06v05", ProductFamily::SYSTEM, ProductFamily::SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(sw(c.code, c.given).family(), c.expected);
  }
  // family_to_text gives the family's text, or "N/A" when there is none.
  EXPECT_EQ(sw("SW0716-00v03").family_to_text(), "Repeater");
  EXPECT_EQ(sw("SW0650-50v04").family_to_text(), "N/A");
  // Every id in IO_CPU_SWIDS must have a board name, looked up by its major and minor pair.
  for (auto id : IO_CPU_SWIDS) EXPECT_TRUE(IO_BOARD_NAMES.contains(id));
  EXPECT_EQ(*IO_BOARD_NAMES.find({745, 27}), "KV388");
}

// The rows show a one-sided test: GENERIC_BLOB on the left accepts firmware, but firmware on the
// left refuses it. Firmware of one project is comparable; another minor or namespace is not. Two
// blobs of the same type in different projects are not comparable.
TEST(SoftwareInfo, GenericBlobComparesWithAnythingOnlyFromTheLeft) {
  const auto& generic = GENERIC_BLOB;
  const auto firmware = sw("SW0650-50v04");
  const auto blob = sw("DDB0650-01v02", std::nullopt, 3);
  const auto other_blob = sw("DDB0651-01v02", std::nullopt, 0);
  const struct {
    const SoftwareInfo& left;
    const SoftwareInfo& right;
    bool comparable;
  } cases[] = {
      {generic, firmware, true},
      {firmware, generic, false},
      {blob, generic, true},
      {blob, other_blob, true},
      {other_blob, firmware, true},
      {firmware, sw("SW0650-50v05"), true},
      {firmware, sw("SW0650-51v04"), false},
      {firmware, sw("PX0650-0050v04"), false},
      {sw("DDB0650-01v02", std::nullopt, 3), sw("DDB0651-01v02", std::nullopt, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left.repr() + " vs " + c.right.repr());
    EXPECT_EQ(c.left.is_comparable(c.right), c.comparable);
  }
}

// When the two are not comparable, == and != throw as well, unlike KVID, with a message that names
// both codes.
TEST(SoftwareInfo, ComparisonsAcrossProjectsRaise) {
  const auto a = sw("SW0650-50v04");
  const auto b = sw("SW0650-51v03");
  try {
    (void)(a == b);
    ADD_FAILURE();
  } catch (const IncomparableError& e) {
    EXPECT_EQ(e.message(), "Trying to compare SW0650-50v04 to SW0650-51v03.");
  }
  EXPECT_THROW((void)(a < b), IncomparableError);
  EXPECT_THROW((void)(a != b), IncomparableError);
  EXPECT_THROW((void)(a >= b), IncomparableError);

  // The generic blob passes the test, and the codes then refuse the order.
  const auto blob = sw("DDB0651-01v02", std::nullopt, 4);
  try {
    (void)(GENERIC_BLOB < blob);
    ADD_FAILURE();
  } catch (const IncomparableError& e) {
    EXPECT_EQ(e.message(), "Version identifiers can only be compared within a project.");
  }
  // Equality with that blob returns false instead of throwing.
  EXPECT_FALSE(GENERIC_BLOB == blob);
}

// The family takes no part in ordering, and a status takes no part in equality.
TEST(SoftwareInfo, OrdersWithinAProjectByVersion) {
  const auto old = sw("SW0650-50v04pre3", ProductFamily::ZV_TX);
  const auto now = sw("SW0650-50v04", ProductFamily::ZV_RX);
  EXPECT_TRUE(old < now);
  EXPECT_TRUE(old <= now);
  EXPECT_TRUE(now > old);
  EXPECT_TRUE(now >= old);
  EXPECT_FALSE(now < now);
  EXPECT_TRUE(now == sw("SW0650-50v04-beta"));
}

// Equality and hashing ignore family, blob type and status; to_tuple gives the four numbers of the
// code.
TEST(SoftwareInfo, SameCodeWithOtherFamilyIsEqualAndHashesAlike) {
  const auto a = sw("SW0650-50v04", ProductFamily::ZV_TX);
  const auto b = sw("SW0650-50v04-mass", ProductFamily::JV_TX, 7);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<SoftwareInfo>{}(a), std::hash<SoftwareInfo>{}(b));
  EXPECT_EQ(a.to_tuple(), (std::array<std::uint64_t, 4>{650, 50, 4, 0}));
}

TEST(SoftwareInfo, HashSetOfMixedProjectsNeverThrows) {
  // The same four numbers in two namespaces collide by hash; the set must still tell them
  // apart without raising.
  std::unordered_set<SoftwareInfo> set;
  for (const char* code : {"SW0650-50v04", "DDB0650-50v04", "SW0650-51v04", "SW0650-50v04-beta",
                           "SW0650-50v05", "DDB0650-50v04"}) {
    // Insertion must succeed even though == between some of these entries throws, as the previous
    // tests show for different projects.
    EXPECT_NO_THROW(set.insert(sw(code)));
  }
  set.insert(GENERIC_BLOB);
  set.insert(GENERIC_SW);
  // Six remain: the -beta code and the repeated DDB code collapse into earlier entries, and the
  // two generic constants add two more.
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(set.count(sw("SW0650-50v04")), 1u);
}

// str includes the status and repr wraps it in the type's name. GENERIC_BLOB has blob type 0 and
// GENERIC_SW has none.
TEST(SoftwareInfo, TextForms) {
  const auto info = sw("SW0650-50v04pre-beta");
  EXPECT_EQ(info.str(), "SW0650-50v04pre-beta");
  EXPECT_EQ(info.repr(), "<SoftwareInfo: SW0650-50v04pre-beta>");
  EXPECT_EQ(GENERIC_BLOB.str(), "DDB0000-00v00");
  EXPECT_EQ(GENERIC_BLOB.blob_type(), 0);
  EXPECT_EQ(GENERIC_SW.str(), "SW0000-00v00");
  EXPECT_EQ(GENERIC_SW.blob_type(), std::nullopt);
}

}  // namespace
}  // namespace revoziz::id
