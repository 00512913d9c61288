// STX framed messages: STX (0x02), a length byte, that many bytes of payload,
// then a CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF) over the length
// byte and the payload, high byte first. Decode as "STX framed".
const STX = 0x02;
// A plain array: the engine reads its items faster than a typed array's.
const table = new Array(256);
for (let i = 0; i < 256; i++) {
    let c = i << 8;
    for (let b = 0; b < 8; b++)
        c = c & 0x8000 ? ((c << 1) ^ 0x1021) & 0xffff : (c << 1) & 0xffff;
    table[i] = c;
}
function crc(bytes, from, to) {
    let c = 0xffff;
    for (let i = from; i < to; i++)
        c = ((c << 8) & 0xffff) ^ table[(c >> 8) ^ bytes[i]];
    return c;
}
const hex = (v, digits) => "0x" + v.toString(16).toUpperCase().padStart(digits, "0");

registerDecoder({
    key: "stx-frame",
    name: "STX framed",
    fields: [
        { key: "stx.len", type: "number", description: "payload length the frame gives" },
        { key: "stx.crc", type: "number", description: "CRC-16/CCITT-FALSE the frame carries" },
        { key: "stx.crc_ok", type: "bool", description: "whether the CRC holds" },
    ],
    // 0: not one; 1: the shape of one; 2: its CRC holds.
    recognise(frame) {
        const b = frame.bytes;
        if (b.length < 4 || b[0] !== STX) return 0;
        if (b.length !== b[1] + 4) return 1;
        return crc(b, 1, b.length - 2) === ((b[b.length - 2] << 8) | b[b.length - 1]) ? 2 : 1;
    },
    decode(frame) {
        const b = frame.bytes;
        if (b.length < 4 || b[0] !== STX)
            return { summary: `${b.length} bytes`, problem: "does not start with STX (0x02)" };
        const len = b[1];
        if (b.length !== len + 4)
            return { summary: `length ${len}`, problem: `length ${len} makes ${len + 4} bytes, the frame has ${b.length}` };
        const end = 2 + len;
        const carried = (b[end] << 8) | b[end + 1];
        const computed = crc(b, 1, end);
        const good = carried === computed;
        const result = {
            summary: `${len} bytes of payload, CRC ${good ? "good" : "bad"}`,
            problem: good ? "" : `CRC ${hex(carried, 4)}, expected ${hex(computed, 4)}`,
        };
        // The table asks for the summary only; the detail pane for the fields.
        if (frame.detail === "full") {
            const payload = Array.from(b.subarray(2, end), (x) => hex(x, 2).slice(2)).join(" ");
            result.fields = [
                { name: "STX", value: hex(STX, 2), offset: 0, length: 1 },
                { name: "Length", key: "stx.len", value: len, offset: 1, length: 1 },
                { name: "Payload", value: payload, offset: 2, length: len },
                { name: "CRC", key: "stx.crc", value: carried, offset: end, length: 2,
                  children: [{ name: "Good", key: "stx.crc_ok", value: good }] },
            ];
        }
        return result;
    },
});
