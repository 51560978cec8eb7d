/** A keyboard shortcut as one cap per key. */
export function KeyCaps({ parts }: { parts: readonly string[] }) {
  return (
    <span className="kbd">
      {parts.map((part, index) => (
        <i key={index}>{part}</i>
      ))}
    </span>
  );
}
