/*
 * Tests pass-2 resolution of project data. It covers the per-datatype member checks and their
 * path-prefixed messages, pointers that fail to resolve, and a Python-written fixture resolved
 * through every entry point. It also covers reference lookups and conversions, key indices,
 * duplicate and cyclic load refusals, and the topological sort compared wave for wave with Python.
 * Small cases come from config_with and the configs helpers; larger ones come from
 * ProjectDataFixtures. LogCapture attaches to the references logger so tests can check diagnostic
 * log lines as well as exceptions.
 */
#include "revoziz/fw/data/references.hpp"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "revoziz/fw/data/configs.hpp"
#include "revoziz/fw/data/projectdata_fixture.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::fw::data {
namespace {

namespace doc = util::doc;
namespace rec = util::record;
namespace v3 = pd::device::v3;
using namespace testing::configs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ProjectDataFixtures;

// Both overloads dereference the parse result unchecked, so the input must be a valid UUID.
Uuid u(int n) { return *Uuid::parse(uid(n)); }
Uuid u(const std::string& s) { return *Uuid::parse(s); }

// Log lines of the resolution while the scope lives.
class LogCapture {
 public:
  // Captures at INFO from construction on. The destructor removes the handler and clears the
  // level, so captured lines do not leak into later tests.
  LogCapture() : logger_(util::logging::get_logger("revoziz.fw.data.references")) {
    handler_ = std::make_shared<util::logging::MemoryHandler>();
    logger_.add_handler(handler_);
    logger_.set_level(util::logging::INFO);
  }
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(std::nullopt);
  }
  std::vector<std::string> lines() const { return handler_->lines(); }

 private:
  util::logging::Logger& logger_;
  std::shared_ptr<util::logging::MemoryHandler> handler_;
};

// Places one member into the config_with composite, with optional composite fields, and returns
// the pass-2 failure messages.
std::vector<std::string> member_failures(doc::Value member, doc::Map composite = {}) {
  return pass2_failures(config_with(std::move(member), std::move(composite)));
}

// An empty message means no failure is expected; otherwise exactly one failure, at the member's
// path. Note that u8 accepts 3.5, and the text "AB" counts as two inherent values, so it needs
// array_length 2.
TEST(Pass2, MemberChecksByDataType) {
  const std::string none;
  struct Case {
    doc::Map member;
    std::string message;
  } cases[] = {
      {{{"datatype", "u8"}, {"value", 300}}, "Invalid u8 value: 300."},
      {{{"datatype", "u8"}, {"value", 3.5}}, none},
      {{{"datatype", "i8"}, {"value", -129}}, "Invalid i8 value: -129."},
      {{{"datatype", "u8"}, {"value", "AB"}},
       "The inherent value is an array not of one entry, but no array_length is stated for the member."},
      {{{"datatype", "u8"}, {"value", "AB"}, {"array_length", 2}}, none},
      {{{"datatype", "u8"}, {"value", "AB"}, {"array_length", 3}},
       "Amount of inherent values (2) does not match literal array length (3)."},
      {{{"datatype", "u8"}, {"value", doc::Array{1, 2, 3}}, {"array_length", ptr("constant", CONSTANT)}}, none},
      {{{"datatype", "u8"}, {"value", ptr("constant", CONSTANT)}}, none},
      {{{"datatype", "u8"}, {"value", ptr("variant", VARIANT)}},
       "Members with a variant as an inherent value must have a matching enum data type."},
      {{{"datatype", "usize"}, {"value", -1}}, "usize values must be non-negative integers."},
      {{{"datatype", "usize"}, {"value", 1.0}}, "usize values must be non-negative integers."},
      {{{"datatype", "fp0412"}, {"value", 8.0}}, "Invalid fp0412 value: 8.0."},
      {{{"datatype", "fp0412"}, {"value", 2}}, none},
      {{{"datatype", ptr("enum", ENUM)}, {"value", 1}},
       "Each member typed as an enum must have a non-primitive inherent value: A variant of the same enum."},
      {{{"datatype", ptr("enum", ENUM)}},
       "Each member typed as an enum must have an inherent value: A variant of the same enum."},
      {{{"datatype", ptr("enum", ENUM)}, {"value", ptr("variant", BIT)}}, none},
      {{{"datatype", ptr("enum", ENUM)}, {"value", ptr("constant", CONSTANT)}},
       "Each member typed as an enum must have a variant of the same enum as its inherent value."},
      {{{"datatype", ptr("bitfield", BITFIELD)}, {"value", doc::Array{5}}}, none},
      {{{"datatype", ptr("bitfield", BITFIELD)}, {"value", doc::Array{-1}}},
       "The inherent value of a bit field must be a non-negative integer, not -1."},
      {{{"datatype", ptr("bitfield", BITFIELD)}, {"allowlist", doc::Array{}}},
       "A bit field as a member cannot have an allowlist."},
      {{{"datatype", ptr("composite", INNER)}, {"value", 1}},
       "Complex data types cannot be directly associated with inherent values. Consider using the "
       "\u201Cvalue_overrides\u201D property."},
      {{{"datatype", ptr("union", UNION)},
        {"value_overrides", doc::Array{doc::Map{{"path", doc::Array{uid(UNION_MEMBER)}}, {"value", 1}}}}},
       "Only those members of a complex type that are themselves nested composites can be associated "
       "with value overrides."},
      {{{"datatype", ptr("composite", INNER)},
        {"value_overrides", doc::Array{doc::Map{{"path", doc::Array{uid(INNER_MEMBER)}}, {"value", 1}}}}},
       none},
      {{{"datatype", "fp1616"}, {"allowlist", doc::Array{1, 2}}}, "Numeric types mismatched in allowlist."},
      {{{"datatype", "fp1616"}, {"allowlist", doc::Array{1.0, doc::Array{2.0, 3.5}}}}, none},
      {{{"datatype", "fp1616"}, {"allowlist", doc::Array{ptr("constant", CONSTANT)}}},
       "Integer reference allowlisted for non-integer member."},
      {{{"datatype", "u16"}, {"allowlist", doc::Array{doc::Array{1, 2.0}}}}, "Numeric types mismatched in allowlist."},
      {{{"datatype", "u16"}, {"allowlist", doc::Array{ptr("variant", VARIANT), 4}}}, none},
  };
  for (const auto& c : cases) {
    const auto f = member_failures(doc::Value(c.member));
    if (c.message.empty()) {
      EXPECT_THAT(f, ElementsAre()) << doc::Value(c.member);
    } else {
      // The expected text is member_path("") with its last character dropped, followed by ": " and
      // the message.
      EXPECT_THAT(f, ElementsAre(member_path("").substr(0, member_path("").size() - 1) + ": " + c.message))
          << doc::Value(c.member);
    }
  }
}

// Besides the failure, the resolution logs the literal together with its datatype.
TEST(Pass2, InvalidLiteralIsLoggedWithItsType) {
  LogCapture log;
  (void)member_failures(doc::Map{{"datatype", "u8"}, {"value", 300}});
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Failed to check validity of 300 as u8.")));
}

// Type number 256 is over 255 for fwparam, and the failure is reported at the composite's path.
// The same number in fwlog with a template_positional gives no failure.
TEST(Pass2, TypeNumbersStayWithinTheInterfacesMaximum) {
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}}, doc::Map{{"interface", "fwparam"}, {"type_number", 256}}),
              ElementsAre("composite_types['" + uid(COMPOSITE) +
                          "']: Too many interface composites: Type number 256 exceeds the maximum "
                          "permitted by firmware (255)."));
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}},
                              doc::Map{{"interface", "fwlog"}, {"type_number", 256}, {"template_positional", "Got %d."}}),
              ElementsAre());
}

// All three bad pointers appear in one failure list, in member order, rather than stopping at the
// first.
TEST(Pass2, PointersThatDoNotResolveAreReportedTogether) {
  LogCapture log;
  doc::Value c = config_with(doc::Map{{"datatype", "enum[" + uid(CONSTANT) + "]"}, {"value", ptr("variant", VARIANT)}});
  // Reaches into the document's members map so extra members can be appended after the config is
  // built.
  auto& members = c.as_map().find(doc::Value("composite_types"))->as_map().find(doc::Value(uid(COMPOSITE)))->as_map().find(doc::Value("members"))->as_map();
  members.push_back(doc::Value(uid(80)), doc::Map{{"datatype", ptr("composite", 99)}});
  members.push_back(doc::Value(uid(81)), doc::Map{{"datatype", ptr("function", 98)}});
  const std::string at = "composite_types['" + uid(COMPOSITE) + "'].members['";
  EXPECT_THAT(pass2_failures(c), ElementsAre(at + uid(MEMBER) + "'].datatype: Primary category error.",
                                             at + uid(80) + "'].datatype: Failure to resolve.",
                                             at + uid(81) + "'].datatype: Failure to resolve."));
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr(
                               "The UUID in the pointer \u201Cenum[" + uid(CONSTANT) +
                               "]\u201D identifies a V3Constant, not the requested data type (enum, i.e. V3IntEnum).")));
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Path to bad referent: constants['" + uid(CONSTANT) + "'].")));
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Object with UUID " + uid(99) + " referenced but not found.")));
  // The failures carry the error kind of resolution.
  try {
    (void)parse_c1(rec::read<Pass1Configuration>(c));
    FAIL();
  } catch (const rec::ValidationError& e) {
    EXPECT_THROW(std::rethrow_exception(e.failures().at(1).cause), DataReferenceError);
  }
}

// One load reports all four faults together, in any order: missing datatype, the misspelt extra
// field, a non-integer alignment and a dangling reference.
TEST(Pass2, AMisspeltFieldAWrongTypeAndADanglingReferenceInOneError) {
  const auto& fx = ProjectDataFixtures::get();
  auto at = [&](const char* composite, const char* member, const char* rest) {
    return "composite_types['" + fx.id("three_faults", composite) + "'].members['" +
           fx.id("three_faults", member) + "']." + rest;
  };
  EXPECT_THAT(failures_of([&] { (void)load_configuration(fx.config("three_faults")); }),
              ::testing::UnorderedElementsAre(at("a", "ma", "datatype: Field required."),
                                              at("a", "ma", "datatyp: Extra field not permitted."),
                                              at("a", "mb", "alignment: Not an integer."),
                                              at("b", "mc", "datatype: Failure to resolve.")));
}

// parse_c1 must leave its input equal to a prior copy and give equal results on repeated calls. It
// must also agree with resolve_configuration and load_configuration.
TEST(Pass2, ResolvesAPythonWrittenConfigurationAndLeavesPass1Alone) {
  const auto& fx = ProjectDataFixtures::get();
  const auto c1 = rec::read<Pass1Configuration>(fx.config("realistic"));
  const auto copy = c1;
  const auto c2 = parse_c1(c1);
  EXPECT_EQ(c1, copy);
  EXPECT_EQ(parse_c1(c1), c2);
  // A configuration handed over whole is resolved alike.
  EXPECT_EQ(parse_c1(Pass1Configuration(c1)), c2);
  EXPECT_EQ(resolve_configuration(Pass1Configuration(c1)), c2);
  EXPECT_EQ(load_configuration(fx.config("realistic")), c2);
  const auto& ids = fx.ids("realistic").as_map();
  // m(i) is the UUID of the i-th entry in the fixture's "members" list.
  auto m = [&](int i) { return u(ids.find("members")->as_array()[i].as_text()); };
  const auto& outer = *c2.composite_types.find(u(fx.id("realistic", "outer")));
  const auto& mode = *outer.members.find(Key(m(2)));
  const auto& ref = std::get<RichReference>(mode.datatype);
  EXPECT_EQ(ref.target_type, EntityClass::int_enum);
  EXPECT_EQ(ref.refpath, (FoldedPath{std::string("enums"), Key(u(fx.id("realistic", "enum")))}));
  EXPECT_TRUE(entry_is_nonbd_enum(mode));
  EXPECT_TRUE(entry_is_enum(mode));
  EXPECT_FALSE(entry_is_complex(mode));
  EXPECT_TRUE(entry_is_composite(*outer.members.find(Key(m(3)))));
  EXPECT_TRUE(entry_is_union(*outer.members.find(Key(m(6)))));
  EXPECT_TRUE(entry_is_bitfield(*outer.members.find(Key(m(4)))));
  EXPECT_TRUE(entry_is_platform_specific(*outer.members.find(Key(m(7)))));

  // Lookups.
  const auto& on = std::get<RichReference>(mode.value->front());
  // The mode member's first value resolves to its variant with value 1. Replacing the last path
  // key gives ValueError; changing only target_type gives TypeError with both class names.
  EXPECT_EQ(std::get<const V3Variant*>(resolve_reference(c2, on))->value, Number(1));
  EXPECT_EQ(reference_by_value(c2, mode.value->front()), Number(1));
  const auto dv = determine_variant(c2, on);
  EXPECT_EQ(dv.enum_uuid, u(fx.id("realistic", "enum")));
  EXPECT_EQ(dv.variant_uuid, u(fx.id("realistic", "variant_on")));
  EXPECT_EQ(dv.variant->value, Number(1));
  RichReference broken = on;
  broken.refpath.back() = Key(u(12345));
  EXPECT_THROW(resolve_reference(c2, broken), builtin::ValueError);
  RichReference wrong = on;
  wrong.target_type = EntityClass::constant;
  try {
    resolve_reference(c2, wrong);
    FAIL();
  } catch (const builtin::TypeError& e) {
    EXPECT_EQ(e.message(), "Referent of " + on.str() + " at resolution is V3Variant, not V3Constant.");
  }
  EXPECT_THROW(variant_ref_to_enum(c2, ref), builtin::ValueError);

  // A member reference finds its composite, and the composites around it outermost first.
  const Uuid inner_key = u(fx.id("realistic", "inner"));
  // The refpath runs from composite_types through inner's members. get_ancestors returns outer
  // then inner, and outer itself has no ancestor.
  RichReference member_ref{v3::Pointer::parse_text(PointerKind::member, "member[" + m(0).str() + "]"),
                           EntityClass::member,
                           {std::string("composite_types"), Key(inner_key), std::string("members"), Key(m(0))}};
  EXPECT_EQ(member_ref_to_composite(c2, member_ref).first, inner_key);
  const auto chain = get_ancestors(c2, member_ref);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].first, u(fx.id("realistic", "outer")));
  EXPECT_EQ(chain[1].first, inner_key);
  EXPECT_FALSE(get_ancestor(c2, u(fx.id("realistic", "outer"))));

  // Conversions.
  EXPECT_EQ(&nonsimple_type_to_common(c2, mode.datatype), &type::T_U8);
  EXPECT_EQ(&nonsimple_type_to_common(c2, outer.members.find(Key(m(4)))->datatype), &type::T_U16);
  EXPECT_THROW(nonsimple_type_to_common(c2, outer.members.find(Key(m(3)))->datatype), builtin::TypeError);
  bool valid = false;
  // 300 as u8 still comes back as a value, but the callback receives false; the enum variant value
  // makes it true.
  EXPECT_EQ(checked_pure_value(c2, Pass2DataType(&type::T_U8), Pass2Atom(Number(300)),
                               [&](bool v) { valid = v; }),
            type::PureValue(type::Integer(300)));
  EXPECT_FALSE(valid);
  checked_numeric_value(c2, mode.datatype, mode.value->front(), [&](bool v) { valid = v; });
  EXPECT_TRUE(valid);

  // Every composite and union comes after what it contains.
  const auto order = sort(c2);
  auto pos = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), u(fx.id("realistic", name.c_str()))) - order.begin();
  };
  EXPECT_LT(pos("inner"), pos("outer"));
  EXPECT_LT(pos("union"), pos("outer"));
  EXPECT_LT(pos("enum"), pos("outer"));
}

TEST(Pass2, ContainerLookupsNameWhatWentWrong) {
  const auto c2 = parse_c1(rec::read<Pass1Configuration>(config_with(doc::Map{{"datatype", "u8"}})));
  const FoldedPath variant{std::string("enums"), Key(u(ENUM)), std::string("variants"), Key(u(VARIANT))};
  // A variant path truncated to its container gives the enum key, whose entity class is int_enum.
  const auto [key, e] = foldedpath_to_container(EntityClass::enumeration, c2, variant);
  EXPECT_EQ(key, Key(u(ENUM)));
  EXPECT_EQ(class_of(e), EntityClass::int_enum);
  try {
    foldedpath_to_container(EntityClass::composite, c2, variant);
    FAIL();
  } catch (const builtin::TypeError& e) {
    EXPECT_EQ(e.message(), "Wrong container type from reference path.");
  }
  {
    LogCapture log;
    // Swapping the enum key for an unknown one throws ValueError and logs the path before
    // truncation.
    FoldedPath gone = variant;
    gone[1] = Key(u(777));
    EXPECT_THROW(foldedpath_to_container(EntityClass::enumeration, c2, gone), builtin::ValueError);
    EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Reference path before truncation: enums[")));
  }
  const RichReference to_variant{v3::Pointer::parse_text(PointerKind::variant, ptr("variant", VARIANT)),
                                 EntityClass::variant, variant};
  try {
    member_ref_to_composite(c2, to_variant);
    FAIL();
  } catch (const builtin::ValueError& e) {
    EXPECT_EQ(e.message(), "Unable to resolve V3Variant pointer to " + v3::to_string(variant) +
                               ": Expected V3Member pointer.");
  }
  // With target_type member but a variant path, truncation reaches an enum rather than a
  // composite, so TypeError is thrown.
  RichReference misplaced = to_variant;
  misplaced.target_type = EntityClass::member;
  try {
    member_ref_to_composite(c2, misplaced);
    FAIL();
  } catch (const builtin::TypeError& e) {
    EXPECT_EQ(e.message(), "Referent of truncated " + to_variant.str() + " at resolution is not V3CompositeType.");
  }
  EXPECT_EQ(variant_ref_to_enum(c2, to_variant).first, u(ENUM));
}

// UUID_CRC_SAFE and a made SafeChecksumKey look up the same entry. Two separately made PaddingKeys
// do not match; only the same pad key finds its entry.
TEST(Pass2, ElementPathsKeyTheExternalPool) {
  v3::ExternalPool pool;
  const Key pad = Key::make<v3::PaddingKey>();
  pool[{Key(u(1)), std::uint64_t{2}, Key(v3::UUID_CRC_SAFE)}] = {Number(1)};
  pool[{Key(u(1)), pad}] = {Number(2.0)};
  EXPECT_EQ(pool.at({Key(u(1)), std::uint64_t{2}, Key::make<v3::SafeChecksumKey>()}), std::vector<Number>{Number(1)});
  EXPECT_FALSE(pool.contains({Key(u(1)), std::uint64_t{3}, Key(v3::UUID_CRC_SAFE)}));
  EXPECT_FALSE(pool.contains({Key(u(1)), Key::make<v3::PaddingKey>()}));
  EXPECT_TRUE(pool.contains({Key(u(1)), pad}));
  EXPECT_EQ(v3::embedded_path_from_doc(doc::Array{uid(1), 2}), (v3::EmbeddedPath{Key(u(1)), std::uint64_t{2}}));
  // A negative index in an embedded path is refused.
  EXPECT_THROW(v3::embedded_path_from_doc(doc::Array{uid(1), -2}), builtin::ValueError);
}

// usize maps to u8, u16, u32 or u64 for word sizes 1, 2, 4 and 8. Other types pass through
// unchanged, and word size 3 throws KeyError.
TEST(Pass2, UsizeFollowsTheWordSize) {
  Pass2Configuration c2;
  for (auto [size, type] : {std::pair{1, &type::T_U8}, {2, &type::T_U16}, {4, &type::T_U32}, {8, &type::T_U64}}) {
    c2.metadata.word_size = size;
    EXPECT_EQ(&simple_type_to_common(c2, &type::T_USIZE), type) << size;
    EXPECT_EQ(&simple_type_to_common(c2, &type::T_I8), &type::T_I8);
  }
  c2.metadata.word_size = 3;
  EXPECT_THROW(simple_type_to_common(c2, &type::T_USIZE), builtin::KeyError);
}

TEST(Pass2, IndicesListEveryKeyBeforeTheKeysInsideIt) {
  const auto c1 = rec::read<Pass1Configuration>(config_with(doc::Map{{"datatype", "u8"}}));
  std::vector<std::string> paths;
  // collect_keys order: constants, bitfields, enums, composites, unions, with each container
  // listed just before its own members.
  for (const auto& [key, path] : collect_keys(c1)) paths.push_back(v3::to_string(path));
  const std::string e = uid(ENUM), b = uid(BITFIELD), c = uid(COMPOSITE), i = uid(INNER), n = uid(UNION);
  EXPECT_THAT(paths, ElementsAre("constants['" + uid(CONSTANT) + "']", "bitfields['" + b + "']",
                                 "bitfields['" + b + "'].variants['" + uid(BIT) + "']",
                                 "enums['" + e + "']", "enums['" + e + "'].variants['" + uid(VARIANT) + "']",
                                 "composite_types['" + c + "']",
                                 "composite_types['" + c + "'].members['" + uid(MEMBER) + "']",
                                 "composite_types['" + i + "']",
                                 "composite_types['" + i + "'].members['" + uid(INNER_MEMBER) + "']",
                                 "union_types['" + n + "']",
                                 "union_types['" + n + "'].members['" + uid(UNION_MEMBER) + "']"));
  EXPECT_EQ(pass1_index(c1).size(), paths.size());
  // The pass-2 index also holds the keys that the library makes.
  auto c2 = parse_c1(c1);
  // Merging in two library-made keys and setting safe through the callback grows the pass-2 index
  // by exactly those two keys.
  Pass2CompositeType extra;
  extra.members.insert(Key::make<v3::PaddingKey>(), Pass2Member{});
  extra.members.insert(Key::make<v3::SafeChecksumKey>(), Pass2Member{});
  auto& composite = *c2.composite_types.find(u(COMPOSITE));
  composite = merge(composite, {&extra}, [](Pass2CompositeType& x) { x.safe = true; });
  EXPECT_TRUE(composite.safe);
  EXPECT_EQ(composite.members.size(), 3u);
  const FoldedIndex index = pass2_index(c2);
  EXPECT_EQ(index.size(), paths.size() + 2);
  EXPECT_TRUE(index.contains(Key(v3::UUID_CRC_SAFE)));
}

// Only fwlog with type number 15 counts as prefab here. 16, fwparam 1 and a default composite do
// not.
TEST(Pass2, PrefabCompositesAreBelowTheFirstFreeTypeNumber) {
  Pass2CompositeType c;
  EXPECT_FALSE(is_prefab(c));
  c.interface = pd::meta::InterfaceID::fwlog;
  c.type_number = 15;
  EXPECT_TRUE(is_prefab(c));
  c.type_number = 16;
  EXPECT_FALSE(is_prefab(c));
  c.interface = pd::meta::InterfaceID::fwparam;
  c.type_number = 1;
  EXPECT_FALSE(is_prefab(c));
}

// The message names the UUID and both paths where it appears.
TEST(Load, RefusesAUuidUsedTwiceNamingBothPlaces) {
  const auto& fx = ProjectDataFixtures::get();
  const std::string shared = fx.id("duplicate", "shared");
  try {
    (void)load_configuration(fx.config("duplicate"));
    FAIL();
  } catch (const DataInputError& e) {
    EXPECT_EQ(e.message(), "One UUID used to identify multiple entities: " + shared + " at paths constants['" +
                               shared + "'] and composite_types['" + fx.id("duplicate", "a") +
                               "'].members['" + shared + "'].");
  }
}

// Loading names both composites of the cycle. Without loading, get_ancestors reports the loop as
// b, a, b, and sort also refuses.
TEST(Load, NestingIsCycleFreeAndBounded) {
  const auto& fx = ProjectDataFixtures::get();
  const std::string a = fx.id("cycle", "a"), b = fx.id("cycle", "b");
  try {
    (void)load_configuration(fx.config("cycle"));
    FAIL();
  } catch (const DataInputError& e) {
    EXPECT_THAT(e.message(), HasSubstr("contain each other in a cycle"));
    EXPECT_THAT(e.message(), HasSubstr(a));
    EXPECT_THAT(e.message(), HasSubstr(b));
  }
  // Unpadded and unsorted, the ancestors of a type in a cycle end with the cycle named.
  const auto c2 = parse_c1(rec::read<Pass1Configuration>(fx.config("cycle")));
  RichReference to_a{v3::Pointer::parse_text(PointerKind::composite, "composite[" + a + "]"), EntityClass::composite,
                     {std::string("composite_types"), Key(u(a))}};
  try {
    (void)get_ancestors(c2, to_a);
    FAIL();
  } catch (const DataInputError& e) {
    EXPECT_EQ(e.message(), "Composite types contain each other in a cycle: " + b + ", " + a + ", " + b + ".");
  }
  EXPECT_THROW(sort(c2), DataInputError);

  // deep_ok holds exactly MAX_TYPE_NESTING composites and loads; too_deep must be refused.
  const auto deep = load_configuration(fx.config("deep_ok"));
  EXPECT_EQ(deep.composite_types.size(), MAX_TYPE_NESTING);
  EXPECT_THROW(load_configuration(fx.config("too_deep")), DataInputError);
}

// For each graph in the expectations, a cycle flag means sort must throw. Otherwise its UUIDs must
// come out in Python's order.
TEST(Sort, MatchesPythonsTopologicalSorterWaveForWave) {
  const auto& fx = ProjectDataFixtures::get();
  for (const auto& name : fx.expect().as_map().find("graphs")->as_array()) {
    const auto& expected = fx.ids(name.as_text()).as_map();
    const auto c2 = parse_c1(rec::read<Pass1Configuration>(fx.config(name.as_text())));
    if (expected.find("cycle")->as_bool()) {
      EXPECT_THROW(sort(c2), DataInputError) << name;
      continue;
    }
    std::vector<std::string> ours;
    for (const auto& id : sort(c2)) ours.push_back(id.str());
    std::vector<std::string> theirs;
    for (const auto& id : expected.find("order")->as_array()) theirs.push_back(id.as_text());
    EXPECT_EQ(ours, theirs) << name;
  }
}

}  // namespace
}  // namespace revoziz::fw::data
