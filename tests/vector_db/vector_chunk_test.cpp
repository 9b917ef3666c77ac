/*
 * Pins the JSON form of a vector chunk in both directions. The first test compares the written
 * text exactly, with optional members unset and then partly set, and decodes it back to an equal
 * chunk. The second decodes hand-written input.
 */
#include "vector_db/vector_chunk.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace {

TEST(VectorChunkJson, MembersInOrderWithAbsentOnesLeftOut) {
  vector_db::VectorChunk c;
  c.id = "chunk-d-1-0";
  c.document_id = "d";
  c.content = "Text \"quoted\"";
  c.page_number = 1;
  c.chunk_index = 0;
  // 0.1f has no exact binary form: printed as a widened double it would show extra digits and fail
  // the comparison. -1.0 checks that a whole number keeps its decimal part.
  c.embedding = {0.5f, -1.0f, 0.1f};
  c.start_index = 3;
  c.end_index = 20;
  EXPECT_EQ(platform::json::to_json(c),
            "{\"id\":\"chunk-d-1-0\",\"document_id\":\"d\",\"content\":\"Text \\\"quoted\\\"\",\"page_number\":1,"
            "\"chunk_index\":0,\"embedding\":[0.5,-1.0,0.1],\"start_index\":3,\"end_index\":20}");

  c.context_before = "before";
  // Unset optionals inside a segment are written as null, while the chunk's own, such as
  // context_after here, are left out.
  c.formatted_segments = std::vector<types::TextSegment>{{"run", 9.5f, std::nullopt, true, std::nullopt}};
  c.file_path = "/lib/a.pdf";
  EXPECT_EQ(platform::json::to_json(c),
            "{\"id\":\"chunk-d-1-0\",\"document_id\":\"d\",\"content\":\"Text \\\"quoted\\\"\",\"page_number\":1,"
            "\"chunk_index\":0,\"embedding\":[0.5,-1.0,0.1],\"start_index\":3,\"end_index\":20,"
            "\"context_before\":\"before\",\"formatted_segments\":[{\"text\":\"run\",\"font_size\":9.5,"
            "\"font_name\":null,\"is_bold\":true,\"is_italic\":null}],\"file_path\":\"/lib/a.pdf\"}");

  auto back = platform::json::decode<vector_db::VectorChunk>(*platform::json::parse(platform::json::to_json(c)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(VectorChunkJson, Reading) {
  // Array elements are matched by position, so null at index 8 leaves context_before unset and
  // index 9 fills context_after.
  auto from_array = platform::json::decode<vector_db::VectorChunk>(
      *platform::json::parse("[\"a\",\"d\",\"t\",2,1,[1.0],0,4,null,\"after\",null,null]"));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(from_array->context_after, std::optional<std::string>("after"));
  EXPECT_FALSE(from_array->context_before.has_value());

  // The error must name the absent embedding, not the unknown `extra` or the absent optional
  // members.
  auto missing = platform::json::decode<vector_db::VectorChunk>(
      *platform::json::parse("{\"id\":\"a\",\"document_id\":\"d\",\"content\":\"t\",\"page_number\":2,"
                             "\"chunk_index\":1,\"start_index\":0,\"end_index\":4,\"extra\":true}"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `embedding`");
}

}  // namespace
