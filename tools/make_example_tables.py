#!/usr/bin/env python3
"""Writes the tables of the example game folder (examples/game/t_item.tbl and t_shop.tbl).

The rows are below; how each section's rows are laid out comes from the folder's schema catalogue,
examples/game/veshdlc_schema.json. The tables are written the way veshdlc_make_tbls writes them
(rows right after the directory, then the strings and arrays in row order, 32-bit arrays aligned to
4 bytes and 16-bit arrays to 2 from the start of that area), so a run without mod files gives the
same bytes back. Python 3 standard library only; run it from anywhere:

    python3 tools/make_example_tables.py
"""

import json
import pathlib
import struct

GAME = pathlib.Path(__file__).resolve().parent.parent / "examples" / "game"

# Table name -> sections in directory order: (section name, crc, rows). A crc is an opaque value
# the tool carries over unchanged; these are made up.
TABLES = {
    "t_item.tbl": [
        ("ItemCategory", 0x1C0FFEE1, [
            {"id": 1, "label": "Healing"},
            {"id": 2, "label": "Food"},
            {"id": 3, "label": "Material"},
        ]),
        ("ItemData", 0x5EED1234, [
            {"id": 1, "name": "Potion", "category": 1, "price": 50, "effects": [101]},
            {"id": 2, "name": "Hi-Potion", "category": 1, "price": 200, "effects": [102, 110]},
            {"id": 3, "name": "Crème Brûlée", "category": 2, "price": 120, "effects": [201, 202]},
            {"id": 4, "name": "Iron Ore", "category": 3, "price": 30, "effects": []},
        ]),
    ],
    "t_shop.tbl": [
        ("ShopInfo", 0x0BADCAFE, [
            {"id": 1, "name": "Harbour Market", "opens_at": 6},
            {"id": 2, "name": "Old Bakery", "opens_at": 5},
        ]),
        ("ShopGoods", 0x600D5EED, [
            {"shop_id": 1, "item_id": 1, "price": -1, "required_flags": []},
            {"shop_id": 1, "item_id": 2, "price": 250, "required_flags": [12]},
            {"shop_id": 1, "item_id": 4, "price": -1, "required_flags": []},
            {"shop_id": 2, "item_id": 3, "price": -1, "required_flags": [5, 40]},
        ]),
    ],
}


def load_schemas():
    records = json.loads((GAME / "veshdlc_schema.json").read_text(encoding="utf-8"))
    return {record["table_header"]: record["schema"] for record in records}


def build_table(sections, schemas):
    header_size = 8 + 80 * len(sections)
    offset = header_size
    directory = b""
    for name, crc, rows in sections:
        size = schemas[name]["sch_len"]
        directory += name.encode("utf-8").ljust(64, b"\0")
        directory += struct.pack("<4I", crc, offset, size, len(rows))
        offset += size * len(rows)
    data2_start = offset

    data2 = bytearray()
    row_bytes = b""
    for name, _, rows in sections:
        schema = schemas[name]
        for row in rows:
            values = []
            for key, code in zip(schema["keys"], schema["values"]):
                value = row[key]
                if code == "t":
                    values.append(data2_start + len(data2))
                    data2 += value.encode("utf-8") + b"\0"
                elif code in ("a", "b"):
                    width, element = (4, "I") if code == "a" else (2, "H")
                    data2 += b"\0" * (-len(data2) % width)
                    values += [data2_start + len(data2), len(value)]
                    data2 += struct.pack(f"<{len(value)}{element}", *value)
                else:
                    values.append(value)
            row_bytes += struct.pack(schema["schema"], *values)

    image = b"#TBL" + struct.pack("<I", len(sections)) + directory + row_bytes
    assert len(image) == data2_start
    return image + bytes(data2)


def main():
    schemas = load_schemas()
    for table_name, sections in TABLES.items():
        path = GAME / table_name
        path.write_bytes(build_table(sections, schemas))
        print(f"wrote {path}")


if __name__ == "__main__":
    main()
