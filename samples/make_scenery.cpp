// Writes the sample scenery file OSTREL.SC1 of the Central Torvan Scenery
// package: make_scenery OUTPUT
//
// The file is made the same, byte for byte, on every machine: integer
// arithmetic only, and a fixed-seed generator for the scattered lights.
//
// Byte layout (numbers little-endian):
//   0   8 bytes   "HLVSC1", 0x1A, 0x00
//   8   2         format version (1)
//   10  2         grid columns (GRID_COLUMNS)
//   12  2         grid rows (GRID_ROWS)
//   14  2         cell size in metres
//   16  4         latitude of the south-west corner, in 1/1000 arc seconds
//   20  4         longitude of the south-west corner, same unit (west < 0)
//   24  4         offset of the elevation grid
//   28  4         number of light records
//   32  4         offset of the light records
//   36  4         number of landmark records
//   40  4         offset of the landmark records
//   44  4         sum of all bytes behind the header
//   48  ...       elevation grid: rows from south to north, each a row of
//                 16-bit elevations in feet
//   then          light records, 12 bytes each: kind, colour, intensity
//                 (16 bits), east and north of the corner in metres
//                 (32 bits each)
//   then          landmark records, 28 bytes each: name (16 bytes, zero
//                 padded), kind (16 bits), east, north (32 bits each),
//                 height in feet (16 bits)
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum {
    GRID_COLUMNS = 96,
    GRID_ROWS = 96,
    CELL_METRES = 250,
    HEADER_SIZE = 48,
    LIGHT_SIZE = 12,
    LANDMARK_SIZE = 28,
    LANDMARK_NAME = 16,
    LIGHTS_MAX = 2400,
    LANDMARKS_MAX = 32,
    FILE_MAX = HEADER_SIZE + GRID_COLUMNS * GRID_ROWS * 2 + LIGHTS_MAX * LIGHT_SIZE +
               LANDMARKS_MAX * LANDMARK_SIZE,
};

enum LightKind {
    LIGHT_RUNWAY_EDGE = 1,
    LIGHT_RUNWAY_END = 2,
    LIGHT_APPROACH = 3,
    LIGHT_TAXIWAY = 4,
    LIGHT_STREET = 5,
    LIGHT_WINDOW = 6,
    LIGHT_BRIDGE = 7,
    LIGHT_BEACON = 8,
};

enum LightColour { WHITE = 0, YELLOW = 1, RED = 2, GREEN = 3, BLUE = 4, AMBER = 5 };

struct Town {
    const char* name;
    int east, north; // metres from the south-west corner
    int streets;     // streets each way
};

static const Town TOWNS[] = {
    {"OSTREL", 9000, 11500, 9},
    {"BRELLBY", 15500, 6000, 7},
    {"KIMBERHALL", 4000, 18500, 6},
    {"DUNMARROW", 19000, 19500, 5},
    {"PELVAR", 2500, 3500, 4},
};
enum { TOWN_COUNT = sizeof TOWNS / sizeof TOWNS[0] };
static_assert(TOWN_COUNT == 5, "five towns in the Torvan valley");

struct Output {
    unsigned char bytes[FILE_MAX];
    size_t size;
    int lights, landmarks;
    bool full; // a record did not fit: the limits above are too small
};

static void put16(Output* o, int v)
{
    o->bytes[o->size++] = (unsigned char)(v & 0xFF);
    o->bytes[o->size++] = (unsigned char)((v >> 8) & 0xFF);
}

static void put32(Output* o, int32_t v)
{
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++)
        o->bytes[o->size++] = (unsigned char)(u >> (8 * i));
}

static void set32(Output* o, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        o->bytes[at + i] = (unsigned char)(v >> (8 * i));
}

static uint32_t random_state = 0x4F535452; // "OSTR"

static uint32_t next_random()
{
    random_state = random_state * 1664525u + 1013904223u;
    return random_state >> 8;
}

// A value 0..1023 for a lattice point, the same for the same point.
static int lattice(int x, int y, int octave)
{
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)octave * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (int)(h & 1023);
}

// Smooth noise: the lattice values of cells `size` wide, bilinear between.
static int noise(int x, int y, int size, int octave)
{
    int cx = x / size, cy = y / size, fx = x % size, fy = y % size;
    int a = lattice(cx, cy, octave), b = lattice(cx + 1, cy, octave);
    int c = lattice(cx, cy + 1, octave), d = lattice(cx + 1, cy + 1, octave);
    int top = a * (size - fx) + b * fx;
    int bottom = c * (size - fx) + d * fx;
    return (top * (size - fy) + bottom * fy) / (size * size);
}

// Feet above sea level: hills rising to the north-west, and the valley of
// the Torva running from the south-west to the north-east.
static int elevation(int column, int row)
{
    int feet = 1100 + noise(column, row, 24, 1) / 2 + noise(column, row, 8, 2) / 6 +
               noise(column, row, 3, 3) / 20;
    feet += (GRID_ROWS - row + GRID_COLUMNS - column) * 4;
    int off_river = row - column * 9 / 10 - 6;
    if (off_river < 0)
        off_river = -off_river;
    if (off_river < 8)
        feet -= (8 - off_river) * 40;
    return feet;
}

static void light(Output* o, int kind, int colour, int intensity, int east, int north)
{
    if (o->lights >= LIGHTS_MAX) {
        o->full = true;
        return;
    }
    o->bytes[o->size++] = (unsigned char)kind;
    o->bytes[o->size++] = (unsigned char)colour;
    put16(o, intensity);
    put32(o, east);
    put32(o, north);
    o->lights++;
}

// A runway from (e1, n1) to (e2, n2), lights every 60 metres on both edges.
static void runway(Output* o, int e1, int n1, int e2, int n2, int half_width)
{
    int de = e2 - e1, dn = n2 - n1;
    int length = de > dn ? (de > -dn ? (de > 0 ? de : -de) : -dn) : (dn > -de ? dn : -de);
    int steps = length / 60;
    // Perpendicular offset, for runways along a main axis.
    int pe = dn != 0 ? half_width : 0, pn = dn != 0 ? 0 : half_width;
    for (int s = 0; s <= steps; s++) {
        int e = e1 + de * s / steps, n = n1 + dn * s / steps;
        int colour = s < 10 || s > steps - 10 ? YELLOW : WHITE;
        light(o, LIGHT_RUNWAY_EDGE, colour, 700, e - pe, n - pn);
        light(o, LIGHT_RUNWAY_EDGE, colour, 700, e + pe, n + pn);
    }
    for (int k = -3; k <= 3; k++) {
        light(o, LIGHT_RUNWAY_END, GREEN, 800, e1 + pe * k / 3, n1 + pn * k / 3);
        light(o, LIGHT_RUNWAY_END, RED, 800, e2 + pe * k / 3, n2 + pn * k / 3);
    }
}

static void town(Output* o, const Town* t)
{
    int spacing = 120;
    int half = t->streets * spacing / 2;
    for (int i = 0; i < t->streets; i++) {
        for (int k = 0; k <= t->streets * 2; k++) {
            int along = -half + k * spacing / 2;
            int across = -half + i * spacing;
            light(o, LIGHT_STREET, AMBER, 300, t->east + along, t->north + across);
            light(o, LIGHT_STREET, AMBER, 300, t->east + across, t->north + along);
        }
    }
    for (int w = 0; w < t->streets * 12; w++) {
        int e = t->east - half + (int)(next_random() % (uint32_t)(2 * half));
        int n = t->north - half + (int)(next_random() % (uint32_t)(2 * half));
        int colour = next_random() % 4 == 0 ? WHITE : YELLOW;
        light(o, LIGHT_WINDOW, colour, 80 + (int)(next_random() % 60), e, n);
    }
    light(o, LIGHT_BEACON, RED, 1000, t->east, t->north);
}

static void landmark(Output* o, const char* name, int kind, int east, int north, int height)
{
    size_t len = strlen(name);
    if (o->landmarks >= LANDMARKS_MAX || len >= LANDMARK_NAME) {
        o->full = true;
        return;
    }
    memset(o->bytes + o->size, 0, LANDMARK_NAME);
    memcpy(o->bytes + o->size, name, len);
    o->size += LANDMARK_NAME;
    put16(o, kind);
    put32(o, east);
    put32(o, north);
    put16(o, height);
    o->landmarks++;
}

static void make(Output* o)
{
    memset(o, 0, sizeof *o);
    memcpy(o->bytes, "HLVSC1\x1A", 8);
    o->size = 8;
    put16(o, 1);
    put16(o, GRID_COLUMNS);
    put16(o, GRID_ROWS);
    put16(o, CELL_METRES);
    put32(o, (47 * 3600 + 8 * 60) * 1000);     // N 47 08'
    put32(o, -(102 * 3600 + 4 * 60) * 1000);   // W 102 04'
    o->size = HEADER_SIZE;
    set32(o, 24, HEADER_SIZE);

    for (int row = 0; row < GRID_ROWS; row++)
        for (int column = 0; column < GRID_COLUMNS; column++)
            put16(o, elevation(column, row));

    size_t lights_at = o->size;
    // Ostrel Municipal, runway 09/27 and 18/36, with approach lights to 27.
    runway(o, 9600, 10200, 11400, 10200, 23);
    runway(o, 10100, 9500, 10100, 10900, 15);
    for (int k = 1; k <= 30; k++) {
        light(o, LIGHT_APPROACH, WHITE, 900, 11400 + k * 30, 10200);
        if (k % 5 == 0)
            for (int side = -2; side <= 2; side++)
                light(o, LIGHT_APPROACH, WHITE, 900, 11400 + k * 30, 10200 + side * 8);
    }
    for (int k = 0; k < 24; k++)
        light(o, LIGHT_TAXIWAY, BLUE, 200, 9700 + k * 60, 10280);
    // Brellby Field, one grass strip with edge lights only.
    runway(o, 16200, 5000, 17100, 5000, 18);
    for (int t = 0; t < TOWN_COUNT; t++)
        town(o, &TOWNS[t]);
    // The two bridges over the Torva.
    for (int k = 0; k < 20; k++) {
        light(o, LIGHT_BRIDGE, WHITE, 400, 7600 + k * 15, 8400 + k * 12);
        light(o, LIGHT_BRIDGE, WHITE, 400, 7620 + k * 15, 8380 + k * 12);
        light(o, LIGHT_BRIDGE, RED, 500, 14000 + k * 15, 14300 + k * 12);
    }
    set32(o, 28, (uint32_t)o->lights);
    set32(o, 32, (uint32_t)lights_at);

    size_t landmarks_at = o->size;
    for (int t = 0; t < TOWN_COUNT; t++)
        landmark(o, TOWNS[t].name, 1, TOWNS[t].east, TOWNS[t].north, 0);
    landmark(o, "OSTREL TOWER", 2, 10300, 10450, 62);
    landmark(o, "RADIO MAST", 3, 12900, 7400, 410);
    landmark(o, "TORVA BRIDGE", 4, 7750, 8520, 45);
    landmark(o, "BRELLBY BRIDGE", 4, 14150, 14420, 38);
    landmark(o, "KIMBER QUARRY", 5, 3300, 19600, 0);
    landmark(o, "DUNMARROW LAKE", 6, 20500, 21000, 0);
    landmark(o, "PELVAR PASS", 7, 1200, 1800, 4350);
    set32(o, 36, (uint32_t)o->landmarks);
    set32(o, 40, (uint32_t)landmarks_at);

    uint32_t sum = 0;
    for (size_t i = HEADER_SIZE; i < o->size; i++)
        sum += o->bytes[i];
    set32(o, 44, sum);
}

static Output scenery;

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_scenery OUTPUT\n");
        return 1;
    }
    make(&scenery);
    if (scenery.full) {
        fprintf(stderr, "make_scenery: more records than the limits allow\n");
        return 1;
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(scenery.bytes, 1, scenery.size, f) == scenery.size;
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        perror(argv[1]);
        remove(argv[1]);
        return 1;
    }
    return 0;
}
