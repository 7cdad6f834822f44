// A libxml2 text writer into memory for the reports, raising when a step fails.
#pragma once

#include <libxml/xmlwriter.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace quenlar {

// Builds an indented UTF-8 XML document in memory through a libxml2 writer that appends to a
// buffer the object owns. The constructor opens the document, start and end nest elements, and
// finish closes it and returns the bytes. An attribute must follow its start before any text or
// child.
class XmlOut {
 public:
  XmlOut() : buffer_(xmlBufferCreate()) {
    if (!buffer_) throw std::bad_alloc();
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw std::bad_alloc();
    check(xmlTextWriterSetIndent(writer_.get(), 1));
    check(xmlTextWriterSetIndentString(writer_.get(), BAD_CAST "  "));
    check(xmlTextWriterStartDocument(writer_.get(), nullptr, "UTF-8", nullptr));
  }
  void start(const char* name) { check(xmlTextWriterStartElement(writer_.get(), BAD_CAST name)); }
  void attribute(const char* name, const std::string& value) {
    check(xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name, BAD_CAST value.c_str()));
  }
  void text(const std::string& value) {
    check(xmlTextWriterWriteString(writer_.get(), BAD_CAST value.c_str()));
  }
  void end() { check(xmlTextWriterEndElement(writer_.get())); }
  std::string finish() {
    check(xmlTextWriterEndDocument(writer_.get()));
    // Freeing the writer flushes what it still holds into the buffer, so this must come before the
    // read. No further step can succeed afterwards.
    writer_.reset();
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
  }

 private:
  struct WriterFree {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
  };
  struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
  };
  static void check(int result) {
    // libxml2 gives -1 on failure; 0 is no error.
    if (result < 0) throw std::runtime_error("The JUnit report could not be written");
  }
  // Declared before writer_, so destroyed after it: the writer flushes into this buffer when
  // freed.
  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, WriterFree> writer_;
};

}  // namespace quenlar
