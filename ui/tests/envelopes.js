// Reading what a reporting client sent: the envelopes as serialized for the service.

// The items of every envelope: a header line, then an item header and its payload per item.
export function envelopeItems(envelopes) {
  return envelopes.flatMap((body) => {
    const lines = body.split("\n").filter(Boolean).slice(1);
    const items = [];
    for (let i = 0; i + 1 < lines.length; i += 2) {
      items.push({ type: JSON.parse(lines[i]).type, payload: JSON.parse(lines[i + 1]) });
    }
    return items;
  });
}
