#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_util.h"
#include "scene/scene_reader.h"

namespace {

using scene::SceneData;
using testutil::TempDir;
using testutil::WriteFile;

// Reads scene text written to a scratch file, capturing the warnings.
class ReaderTest : public ::testing::Test {
protected:
    struct Result {
        std::unique_ptr<SceneData> scene;
        std::string message;
        std::string warnings;
    };

    Result Read(const std::string& text, const std::string& name = "main.scn") {
        WriteFile(dir_ / name, text);
        return ReadPath(dir_ / name);
    }

    Result ReadPath(const std::string& path) {
        std::FILE* warnings = std::tmpfile();
        scene::SceneReader reader;
        reader.SetWarningStream(warnings);
        Result r;
        r.scene = reader.ReadSceneFile(path);
        r.message = reader.ReaderMessage();
        std::rewind(warnings);
        for (int c = std::fgetc(warnings); c != EOF; c = std::fgetc(warnings))
            r.warnings.push_back(static_cast<char>(c));
        std::fclose(warnings);
        return r;
    }

    // The scene of text that must read without failure.
    std::unique_ptr<SceneData> Scene(const std::string& text) {
        Result r = Read(text);
        EXPECT_TRUE(r.scene) << r.message;
        EXPECT_EQ(r.message, "No read error");
        return std::move(r.scene);
    }

    // The message a failing read of main.scn leaves, in its line form.
    std::string At(long line, const std::string& text, const std::string& name = "main.scn") {
        return "Error encountered on line " + std::to_string(line) + " of file '" + (dir_ / name) +
               "':\n\t" + text + "\n";
    }

    std::string Failure(const std::string& text) {
        Result r = Read(text);
        EXPECT_FALSE(r.scene);
        return r.message;
    }

    TempDir dir_;
};

TEST_F(ReaderTest, EmptyFileGivesEmptyScene) {
    auto s = Scene("");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->palette);
    EXPECT_TRUE(s->maps.empty());
    EXPECT_TRUE(s->shapes.empty());
    EXPECT_FALSE(s->world_attributes);
    EXPECT_FALSE(s->title);
}

TEST_F(ReaderTest, ReadsBasicBlocks) {
    auto s = Scene(
        "Material { Identifier { 0x7 } Name { red } Diffuse_color { 1 0 0 } }\n"
        "Material_table { Identifier { 1 } Count { 1 } Material_reference { 7 } }\n"
        "Shape { Identifier { 2 } Uses_material_table { 1 }\n"
        "  Vertex_list { Count { 2 } Vertex { Point3d { 1 2 3 } } Vertex { } }\n"
        "  Facet_list { Count { 1 } Facet { Vertex_data { Count { 2 }\n"
        "    Vertex_info { Index { 0 } } Vertex_info { Index { 1 } } } } } }\n"
        "Object { Instance_of_shape { 2 } Location { 4 5 6 } }\n");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->materials.size(), 1u);
    EXPECT_EQ(s->materials[0]->identifier, 7u);
    EXPECT_EQ(*s->materials[0]->name, "red");
    ASSERT_EQ(s->shapes.size(), 1u);
    const scene::Shape& shape = *s->shapes[0];
    EXPECT_EQ(shape.material_table, s->material_tables[0].get());
    EXPECT_EQ(shape.vertex_count, 2);
    EXPECT_EQ((*shape.vertices)[0].point, (scene::Float3{1, 2, 3}));
    EXPECT_EQ(shape.facet_count, 1);
    EXPECT_EQ((*(*shape.facets)[0].vertex_indices)[1], 1);
    EXPECT_EQ(s->objects[0]->shape, &shape);
    EXPECT_EQ(shape.reference_count, 1);
    EXPECT_EQ(scene::ObjectMaterial(*s->objects[0], 0), s->materials[0].get());
}

TEST_F(ReaderTest, FailureNamesLineAndFile) {
    EXPECT_EQ(Failure("\n\nMaterial { Name { a b } }"), At(2, "missing }"));
    EXPECT_EQ(Failure("Map { Name { a }"), "Early EOF detected!\n");
}

}  // namespace
