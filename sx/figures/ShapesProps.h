#pragma once

// The property page of polylines and polygons: total length or perimeter,
// area, the parts with their point counts and every point with its
// coordinates, with the commands on the rows (delete a part or a point; and
// when the page has a map view offering IContainer: blink a part or a point,
// point at a new position on the map, draw a new part); and the applier
// that turns an edited row into a change of the shape.

#include "sx/figures/ShapeMultiparts.h"

class TProperties;
class TProperty;

// What a page builder asks of whoever hands it a multipart shape.
class IShapeMultipartPropertiesSupport
{
public:
    virtual ~IShapeMultipartPropertiesSupport() = default;
    // The shape for Context; Owned tells the builder to free it after use.
    virtual TShapeMultipart* GetFigure(int context, bool& owned) = 0;
    virtual TContainerModeHost* GetContainer() = 0;
    virtual void BeginUpdateRes(const QString& caption) = 0;
    virtual void EndUpdate() = 0;
    virtual void CancelUpdate() = 0;
    virtual void CallGlobalHook(std::int32_t value) = 0;
};

// The row kinds of the page (the first id of each row); taken once from the
// property-id counter as a block of 158.
struct TMultipartRowIds
{
    int Group, Information, Length, Area, Parts, PartCount, Part, PartPointCount, Point, SegmentLength, SegmentAngle,
        TurnAngle;
};
const TMultipartRowIds& MultipartRowIds();

// Fills Properties with the page of the shape Support hands out for Context.
void FillMultipartProperties(
    IShapeMultipartPropertiesSupport* support, TProperties* properties, bool readOnly, int context, int indexBase);
// Applies an edited row of the page; False for a row of another page.
bool ApplyMultipartProperty(IShapeMultipartPropertiesSupport* support, TProperty* row);

class TShapeMultipartGui : public TFigureGui, public IShapeMultipartPropertiesSupport
{
public:
    explicit TShapeMultipartGui(TFigure* figure)
        : TFigureGui(figure)
    {
    }
    void FillProperties(TProperties* properties, int option) override;
    void ApplyProperty(TProperty* row, int option) override;

    TShapeMultipart* GetFigure(int context, bool& owned) override;
    TContainerModeHost* GetContainer() override { return m_container; }
    void SetContainer(TContainerModeHost* container) { m_container = container; }
    void BeginUpdateRes(const QString& caption) override { TFigureGui::BeginUpdateRes(caption); }
    void EndUpdate() override { TFigureGui::EndUpdate(); }
    void CancelUpdate() override { TFigureGui::CancelUpdate(); }
    void CallGlobalHook(std::int32_t value) override { TFigureGui::CallGlobalHook(value); }

private:
    TContainerModeHost* m_container = nullptr;
};

// The unit's load step: takes the row ids and registers TShapeMultipartGui
// as the companion of every multipart shape. Repeated calls do nothing.
void RegisterShapesProps();
