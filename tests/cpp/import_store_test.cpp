#include "Runtime/import_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/qel_data.h"

namespace zelk {
namespace {

// Every value of `v` that lives in a block of its own (long texts, containers).
void bodies(const DataValue& v, std::vector<const DataValue*>& out) {
  if ((v.is_text() && v.as_text()->size() > 14) || v.is_container()) out.push_back(&v);
  if (const DataObject* members = v.as_object()) {
    for (const auto& [name, member] : *members) bodies(member, out);
  } else if (const DataList* items = v.as_list()) {
    for (const DataValue& item : *items) bodies(item, out);
  }
}

// A store written from a converted document keeps its values in blocks of its own, in every
// place a value can stand (a flat property, a table member, a group array's item, inside an
// inline container), so that letting the document go gives its memory back whole.
TEST(ImportStoreTest, StoreSharesNoBlockWithTheDocument) {
  const std::string long_text = "a text longer than a value holds in place";
  auto text = [&] { return DataValue::make_string(long_text); };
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
  limits.append_unchecked("note", text());
  service.append_unchecked("limits", DataValue::make_object(std::move(limits)));
  top.append_unchecked("svc", DataValue::make_object(std::move(service)));

  // The writer takes each member's value out of what it is given: the document is kept
  // whole here, beside the members handed over, which share its values.
  const DataValue whole = DataValue::make_object(std::move(top));
  DataObject given;
  for (const auto& [name, member] : *whole.as_object()) given.append_unchecked(name, member.clone());
  std::vector<const DataValue*> document;
  for (const auto& [name, member] : *whole.as_object()) bodies(member, document);
  const std::optional<FlatMap> store = imported_store(given).store;
  ASSERT_TRUE(store.has_value());
  std::size_t texts = 0;
  for (const auto& entry : *store) {
    std::vector<const DataValue*> stored;
    bodies(entry.second, stored);
    for (const DataValue* s : stored) {
      if (s->is_text()) ++texts;
      for (const DataValue* d : document) EXPECT_FALSE(s->same_as(*d)) << std::string_view(entry.first);
    }
  }
  EXPECT_GT(texts, 0u);
  EXPECT_EQ(*store->find("svc.limits.note")->second.as_text(), long_text);
  EXPECT_EQ(*store->find("svc.tags[1]")->second.as_text(), long_text);
}

}  // namespace
}  // namespace zelk
