// A device's registers by name, stacked on the built-in Modbus RTU decoder:
// its decode of the frame, plus each known register's value scaled.
// Writes name their registers by their own address; a read's response
// carries no address, so it is taken as this device's usual poll, which
// reads from POLL_FROM.
const POLL_FROM = 100;
const REGISTERS = {
    100: { name: "temperature", key: "device.temperature", scale: 10, unit: "°C" },
    101: { name: "humidity", key: "device.humidity", scale: 10, unit: "%" },
    102: { name: "alarms", key: "device.alarms", scale: 1, unit: "" },
};

// The values of the frame's "Registers" node, in order.
function registers(fields) {
    const node = fields.find((f) => f.name === "Registers");
    return node ? node.children : [];
}

function find(fields, key) {
    for (const f of fields) {
        if (f.key === key) return f;
        const inner = find(f.children, key);
        if (inner) return inner;
    }
    return null;
}

registerDecoder({
    key: "modbus-registers",
    name: "Modbus device registers",
    fields: Object.values(REGISTERS).map((r) => ({ key: r.key, type: "number", description: `${r.name} (${r.unit || "count"})` })),
    decode(frame) {
        const modbus = decodeAs("modbus-rtu", frame.bytes, frame.direction);
        const out = { summary: modbus.summary, problem: modbus.problem, fields: modbus.fields };
        if (modbus.failed) return out;
        const fn = find(modbus.fields, "modbus.function");
        const role = find(modbus.fields, "modbus.role");
        const address = find(modbus.fields, "modbus.address");
        let first = -1;
        let values = [];
        if ((fn.raw === 3 || fn.raw === 4) && role.raw === "response") {
            first = POLL_FROM;
            values = find(modbus.fields, "modbus.byte_count") ? registers(modbus.fields) : [];
        } else if (fn.raw === 16 && role.raw === "request") {
            first = address.raw;
            values = find(modbus.fields, "modbus.byte_count") ? registers(modbus.fields) : [];
        } else if (fn.raw === 6) {
            first = address.raw;
            values = [find(modbus.fields, "modbus.value")];
        }
        const named = [];
        const said = [];
        values.forEach((v, i) => {
            const r = REGISTERS[first + i];
            if (!r) return;
            const value = v.raw / r.scale;
            named.push({ name: r.name, key: r.key, value: value, offset: v.offset, length: v.length });
            said.push(`${r.name} ${value}${r.unit ? " " + r.unit : ""}`);
        });
        if (named.length > 0) {
            out.summary += "; " + said.join(", ");
            out.fields = out.fields.concat([{ name: "Device registers", value: said.join(", "), children: named }]);
        }
        return out;
    },
});
