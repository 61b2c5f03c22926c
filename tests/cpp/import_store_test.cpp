#include "Runtime/import_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Runtime/qel_data.h"

namespace zelk {
namespace {

// A store written from a converted document shares the document's values, in every place a
// value can stand (a flat property, a table member, a group array's item, inside an inline
// container), and keeps them whole once the document is let go: the store holds its own
// references, and the objects it makes anew hold names of their own.
TEST(ImportStoreTest, StoreKeepsTheDocumentsValuesOnceTheDocumentIsGone) {
  const std::string long_text = "a text longer than a value holds in place";
  auto text = [&] { return DataValue::make_string(long_text); };
  std::optional<FlatMap> store;
  {
    DataObject top;
    top.append_unchecked("flat", text());
    DataObject service;
    service.append_unchecked("host", text());
    DataList pair;
    pair.push_back(text());
    pair.push_back(DataValue::make_string("short"));
    service.append_unchecked("pair", DataValue::make_tuple(std::move(pair)));
    DataList tags;
    tags.push_back(text());
    tags.push_back(text());
    service.append_unchecked("tags", DataValue::make_array(std::move(tags)));
    DataObject limits;
    limits.append_unchecked("a_long_member_name", text());
    service.append_unchecked("limits", DataValue::make_object(std::move(limits)));
    top.append_unchecked("svc", DataValue::make_object(std::move(service)));

    // The writer takes each member's value out of what it is given: the document is kept
    // whole here, beside the members handed over, and both die before the store is read.
    const DataValue whole = DataValue::make_object(std::move(top));
    DataObject given;
    for (const auto& [name, member] : *whole.as_object()) given.append_unchecked(name, member.clone());
    store = imported_store(given).store;
    ASSERT_TRUE(store.has_value());
  }
  for (const char* path : {"flat", "svc.host", "svc.tags[0]", "svc.tags[1]", "svc.limits.a_long_member_name"}) {
    const auto found = store->find(path);
    ASSERT_NE(found, store->end()) << path;
    EXPECT_EQ(*found->second.as_text(), long_text) << path;
  }
  const ListRef pair = store->find("svc.pair")->second.list_ref();
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(*pair[0].as_text(), long_text);
  EXPECT_EQ(*pair[1].as_text(), "short");
  const ObjectRef limits = store->find("svc.limits")->second.object_ref();
  EXPECT_EQ(*limits.find("a_long_member_name")->as_text(), long_text);
  const ObjectRef service = store->find("svc")->second.object_ref();
  EXPECT_EQ(*service.find("limits")->object_ref().find("a_long_member_name")->as_text(), long_text);
}

}  // namespace
}  // namespace zelk
