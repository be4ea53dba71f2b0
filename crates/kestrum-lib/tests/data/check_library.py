"""Parses a library JSON file with Python's own parser and prints an outline of it, so the
test can compare the shape and order with what it expects."""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    lib = json.load(f)
assert list(lib) == ["name", "style", "accent", "artists", "playlists", "images", "docs"], list(lib)
track_keys = ["title", "n", "rel", "secs", "video", "subs"]
optional = ["disc", "gain", "ag", "lrc", "lyr", "ch", "poster"]
print("library", lib["name"], lib["style"], repr(lib["accent"]))
for artist in lib["artists"]:
    assert list(artist) == ["name", "albums"]
    print("artist", artist["name"])
    for album in artist["albums"]:
        assert list(album) == ["name", "cover", "art", "tracks"], list(album)
        print(" album", album["name"], album["cover"], album["art"])
        for t in album["tracks"]:
            keys = list(t)
            assert keys[:6] == track_keys, keys
            rest = keys[6:]
            assert rest == [k for k in optional if k in rest], keys
            extra = "".join(f" {k}={t[k]}" for k in rest)
            print("  track", t["title"], t["n"], t["rel"], t["secs"] is not None, t["video"], extra)
for p in lib["playlists"]:
    assert list(p) == ["name", "rels"]
    print("playlist", p["name"], "|".join(p["rels"]))
for key in ("images", "docs"):
    for item in lib[key]:
        assert list(item) == ["title", "rel"]
        print(key[:-1] if key == "images" else "doc", item["title"], item["rel"])
